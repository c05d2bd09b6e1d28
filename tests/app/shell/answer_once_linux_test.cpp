// A page call is answered exactly once: with its answer, with the refusal made when it arrived
// when the answer cannot be built (each allocation failed in turn), or with that refusal when it
// is let go unanswered.
#include "shell/answer_once.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/failing_allocator.hpp"

namespace varnel::app::shell {
namespace {

struct Record {
  std::string envelope;
};

std::vector<std::string> g_posted;

void collect(Record* r) noexcept {
  std::unique_ptr<Record> owned(r);
  ::varnel::testing::ExemptThread recording;
  g_posted.push_back(owned->envelope);
}

const std::string kFailed(kCallFailedEnvelope);

TEST(AnswerOnce, AnsweredOnceWithTheAnswerOrTheRefusal) {
  ::varnel::testing::ExemptThread test_thread;
  const Reply reply = resolve(R"({"a long enough answer":"to need memory of its own, surely"})");
  const std::string envelope = reply_envelope(reply);
  struct Case {
    const char* what;
    void (*act)(AnswerOnce<Record>&, const Reply&);
    std::vector<std::string> posted;
  };
  const std::vector<Case> cases = {
      {"answered", [](auto& c, const Reply& r) { c.answer(r); }, {envelope}},
      {"answered twice", [](auto& c, const Reply& r) { c.answer(r); c.answer(refuse("again")); }, {envelope}},
      {"let go unanswered", [](auto&, const Reply&) {}, {kFailed}},
      {"refused, then answered", [](auto& c, const Reply& r) { c.send(); c.answer(r); }, {kFailed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_posted.clear();
    {
      AnswerOnce<Record> call(std::make_unique<Record>(), collect);
      c.act(call, reply);
    }
    EXPECT_EQ(g_posted, c.posted);
  }
}

// The answer's envelope cannot be built: the call is still answered, once, with the refusal.
TEST(AnswerOnce, NoMemoryForTheAnswerStillAnswersOnce) {
  const Reply reply = resolve(R"({"a long enough answer":"to need memory of its own, surely"})");
  g_posted.clear();
  {
    AnswerOnce<Record> call(std::make_unique<Record>(), collect);
    ::varnel::testing::fail_allocation(0);
    call.answer(reply);
    EXPECT_TRUE(::varnel::testing::stop_failing());
  }
  EXPECT_EQ(g_posted, std::vector<std::string>{kFailed});
}

}  // namespace
}  // namespace varnel::app::shell
