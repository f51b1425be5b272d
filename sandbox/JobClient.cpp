/*
 * Gives the job client's event and pending-cause calls their sandbox behaviour. An event gathers
 * the text streamed into it as typed arguments. Setting a pending cause reports all its arguments
 * through SANDBOX_CALL, then files the event's latest text as a pending cause in the world's
 * outcome.
 */
#include "platform/JobClient.h"

#include "sandbox/Call.h"

EvEvent& EvEvent::operator<<(const std::string& text) {
  // Streamed text is kept in arrival order, and each entry is tagged with type 11.
  addArgument(text, 11);
  return *this;
}

void EvEvent::addArgument(const std::string& text, int type) {
  m_arguments.emplace_back(text, type);
}

TARNJobClient::TARNJobClient() = default;
TARNJobClient::~TARNJobClient() = default;

CZuError TARNJobClient::setPendingCauseAndEvent(uint32_t cause, int32_t severity, int32_t category,
                                                bool notify, EvMessageType messageType,
                                                bool suppress, JMGUIAlertColorLevel colorLevel,
                                                JMPendingCauseFlags flags, int32_t reserved1,
                                                int32_t reserved2) {
  using sandbox::ToArg;
  // The enum arguments are passed to ToArg as int32_t values.
  SANDBOX_CALL("jobclient.setPendingCauseAndEvent", call.Error(FX_CODE_LOCATION), ToArg(cause),
               ToArg(severity), ToArg(category), ToArg(notify),
               ToArg(static_cast<int32_t>(messageType)), ToArg(suppress),
               ToArg(static_cast<int32_t>(colorLevel)), ToArg(static_cast<int32_t>(flags)),
               ToArg(reserved1), ToArg(reserved2));
  // Only the argument streamed last into m_event becomes the cause's text. With none, an empty
  // text is still filed, so each call that reaches this line adds exactly one pending cause.
  std::string text =
      m_event.getArguments().empty() ? std::string() : m_event.getArguments().back().first;
  world.WithOutcome([&](sandbox::Outcome& o) { o.pendingCauses.push_back(text); });
  return CZuError();
}

TARNJobCtrlClient::~TARNJobCtrlClient() = default;
CProgramArguments::~CProgramArguments() = default;
