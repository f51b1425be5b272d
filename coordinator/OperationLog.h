// Log records written by the helpers of an operation. The platform's log readers attribute a
// record to an operation by the signature it carries, so a helper writes under the signature of
// the operation it works for (the location it was given, as its errors carry), with its own line.
#pragma once

#include "platform/CZuError.h"
#include "platform/LogWriter.h"

// FXLOG under the signature of `where`; tests the level before anything is formatted.
#define HANA_LOG_AT(where, level, ...)                                          \
  do {                                                                          \
    if (g_ptrLogWriter && g_ptrLogWriter->IsEnabled(level))                     \
      g_ptrLogWriter->Write((level), (where).signature, __LINE__, __VA_ARGS__); \
  } while (0)
