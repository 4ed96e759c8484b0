// The outcome of a send whose result is not known.
//
// Once the send button has been clicked the video may be out, and a publication cannot be
// taken back: from that moment a failure is not an ordinary error that a retry may repeat but
// its own outcome, "sent, not confirmed". Nothing sends such a video again without the user's
// word; the batch runner counts it apart and the store keeps it until the user says what
// happened ("后台已发出" or "重新发表").
#pragma once

#include <string>

#include "base/error.h"

namespace lanwo::publish {

// The detail of an error after the send click.
struct SentUnconfirmed : ErrorDetail {
  std::string cause;  // what went wrong after the click, as it was reported
};

// The message prefix of every unconfirmed send.
inline constexpr const char* kSentUnconfirmedPrefix = "已点发表，但没能确认是否发出（待确认，不会自动重发）：";

// cause as an unconfirmed send: the prefix and cause's message, with the SentUnconfirmed
// detail (an unconfirmed cause is returned unchanged).
inline Error sentUnconfirmed(const Error& cause) {
  if (cause.is<SentUnconfirmed>()) return cause;
  SentUnconfirmed d;
  d.cause = cause.message();
  return Error::withDetail(kSentUnconfirmedPrefix + cause.message(), std::move(d));
}

inline bool isSentUnconfirmed(const Error& e) { return e.is<SentUnconfirmed>(); }

}  // namespace lanwo::publish
