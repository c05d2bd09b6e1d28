#pragma once
// One call of the page until it is answered, exactly once. The record that carries the answer to
// the page is made when the call arrives, holding the refusal "the call failed: internal error";
// the real answer replaces that text when it can be built. So the call is answered also when its
// answer cannot be built (out of memory), and when every holder lets it go unanswered; it is
// marked answered only once its answer exists.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/reply.hpp"

namespace varnel::app::shell {

inline constexpr std::string_view kCallFailedEnvelope = R"({"ok":false,"value":"the call failed: internal error"})";

// `Record` has a std::string `envelope` beside whatever its backend needs to deliver it; `post`
// hands a finished record to the backend (which then owns it) and cannot fail.
template <class Record>
class AnswerOnce {
 public:
  using Post = void (*)(Record*) noexcept;

  // Throws when the refusal cannot be made; nothing is posted then.
  AnswerOnce(std::unique_ptr<Record> record, Post post) : record_(std::move(record)), post_(post) {
    record_->envelope = kCallFailedEnvelope;
  }
  AnswerOnce(const AnswerOnce&) = delete;
  AnswerOnce& operator=(const AnswerOnce&) = delete;
  ~AnswerOnce() { send(); }

  // Answers with `r`, or with the refusal when its envelope cannot be built; a second answer is
  // ignored. Never throws.
  void answer(const Reply& r) noexcept {
    std::string envelope;
    try {
      envelope = reply_envelope(r);
    } catch (...) {
      // Left empty: the refusal goes instead.
    }
    std::lock_guard lock(mutex_);
    if (record_ == nullptr) return;
    if (!envelope.empty()) record_->envelope.swap(envelope);
    post_(record_.release());
  }

  // Answers with the refusal unless the call is answered already.
  void send() noexcept {
    std::lock_guard lock(mutex_);
    if (record_ != nullptr) post_(record_.release());
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<Record> record_;  // gone once posted
  Post post_;
};

}  // namespace varnel::app::shell
