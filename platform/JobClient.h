// Job client of the job platform: its event and the job's pending cause.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/CZuError.h"

#pragma GCC visibility push(default)

enum EvMessageType : int32_t { EV_MESSAGE_TYPE_JOB_FAILURE = 300 };
// Each of these enums declares a single value, and setPendingCauseAndEvent takes one of each.
enum JMGUIAlertColorLevel : int32_t { JM_GUI_ALERT_COLOR_NONE = 0 };
enum JMPendingCauseFlags : int32_t { JM_PENDING_CAUSE_FLAGS_NONE = 0 };

class EvEvent {
 public:
  // Adds the text as the next string argument (type 11) of the event.
  EvEvent& operator<<(const std::string& text);
  void addArgument(const std::string& text, int type);
  // The list is returned by reference, so it stays valid only while the event lives and grows as
  // later arguments are added.
  const std::vector<std::pair<std::string, int>>& getArguments() const { return m_arguments; }

 private:
  std::vector<std::pair<std::string, int>> m_arguments;
};

class TARNJobClient {
 public:
  TARNJobClient();
  virtual ~TARNJobClient();
  // The client's own event is returned by reference, so text streamed into it with operator<<
  // builds up on the one event the client holds.
  EvEvent& getEvent() { return m_event; }
  // The ten arguments are positional, with the two reserved integers last, so their order must
  // match this declaration exactly.
  CZuError setPendingCauseAndEvent(uint32_t cause, int32_t severity, int32_t category, bool notify,
                                   EvMessageType messageType, bool suppress,
                                   JMGUIAlertColorLevel colorLevel, JMPendingCauseFlags flags,
                                   int32_t reserved1, int32_t reserved2);

 private:
  EvEvent m_event;
};

class TARNJobCtrlClient {
 public:
  virtual ~TARNJobCtrlClient();
};

class CProgramArguments {
 public:
  virtual ~CProgramArguments();
};

// These shared pointers are passed by value to ICoordinator's initialize and
// PrepareRestoreParameters, so each call shares ownership of the client objects.
typedef boost::shared_ptr<TARNJobClient> TARNJobClientPtr;
typedef boost::shared_ptr<TARNJobCtrlClient> TARNJobCtrlClientPtr;
typedef boost::shared_ptr<CProgramArguments> CProgramArgumentsPtr;

#pragma GCC visibility pop
