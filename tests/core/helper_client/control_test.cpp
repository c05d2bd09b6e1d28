/*
 * Checks the control messages exchanged with the helper in both directions. write_control turns a
 * Control into a JSON object tagged by `msg` and sends it as a 'C' frame, and control_from_json
 * turns such text back into a Control. Its errors are plain strings, which parse_control wraps in
 * an RK-HELPER-PROTOCOL error.
 */
#include "helper_client/control.hpp"

#include <gtest/gtest.h>

#include "core/helper_client/memory_stream.hpp"
#include "helper_client/frame.hpp"

namespace varnel {
namespace {

using namespace control;

// The refusal of an unknown tag quotes this list, so a tag added, renamed or moved must change
// here too.
const std::string kTagList =
    "expected one of `hello`, `ready`, `segments`, `cancel`, `poll_progress`, `inject`, `complete`, `progress`, "
    "`verify_progress`, `segment_hashes`, `inject_done`, `result`";

TEST(Control, ExactTextAndRoundTrip) {
  struct Case {
    Control msg;
    std::string text;
  } cases[] = {
      {Hello{"ab\"c\\"}, R"({"msg":"hello","token":"ab\"c\\"})"},
      {Ready{}, R"({"msg":"ready"})"},
      {Segments{67108864, {"aa", "bb"}}, R"({"msg":"segments","segment_len":67108864,"hashes":["aa","bb"]})"},
      {Segments{1, {}}, R"({"msg":"segments","segment_len":1,"hashes":[]})"},
      {Cancel{}, R"({"msg":"cancel"})"},
      {PollProgress{}, R"({"msg":"poll_progress"})"},
      {Inject{{{"api_base.txt", "https://x/\n"}, {"claim.json", "{\"a\":\"\x01\t\"}"}}},
       R"({"msg":"inject","files":[{"name":"api_base.txt","text":"https://x/\n"},)"
       R"({"name":"claim.json","text":"{\"a\":\"\u0001\t\"}"}]})"},
      {Complete{}, R"({"msg":"complete"})"},
      {Progress{18446744073709551615ull}, R"({"msg":"progress","written":18446744073709551615})"},
      {VerifyProgress{0}, R"({"msg":"verify_progress","read":0})"},
      {SegmentHashes{{"ff"}}, R"({"msg":"segment_hashes","hashes":["ff"]})"},
      {InjectDone{{{"network.json", "00"}}}, R"({"msg":"inject_done","files":[{"name":"network.json","sha256":"00"}]})"},
      {control::Result{"ok", std::nullopt, std::nullopt}, R"({"msg":"result","status":"ok","code":null,"detail":null})"},
      {control::Result{"error", "RK-WRITE-IO", "write: é/x"},
       R"({"msg":"result","status":"error","code":"RK-WRITE-IO","detail":"write: é/x"})"},
  };
  for (const auto& c : cases) {
    test::MemoryStream s;
    ASSERT_TRUE(write_control(s, c.msg));
    EXPECT_EQ(s.output_text(), test::frame_bytes('C', c.text));
    // Reading starts from the literal, which the check above has just compared with the written
    // payload.
    auto back = control_from_json(c.text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c.msg) << c.text;
  }
}

TEST(Control, ReaderTolerance) {
  struct Case {
    std::string text;
    Control msg;
  } cases[] = {
      {R"({"msg":"ready","extra":1})", Ready{}},
      {R"(["ready"])", Ready{}},
      {R"({"extra":[1,{"a":2}],"msg":"complete","x":null})", Complete{}},
      {R"({"token":"t","msg":"hello"})", Hello{"t"}},
      {R"({"msg":"hello","token":"t","token2":5})", Hello{"t"}},
      {" \t\r\n{\"msg\":\"cancel\"} \n\r\t", Cancel{}},
      {R"({"m\u0073g":"poll_progress"})", PollProgress{}},
      {R"({"msg":"result","status":"ok"})", control::Result{"ok", std::nullopt, std::nullopt}},
      {R"(["result","error",null,null])", control::Result{"error", std::nullopt, std::nullopt}},
      {R"(["result","error","RK-X","d"])", control::Result{"error", "RK-X", "d"}},
      {R"(["segments",5,["a"]])", Segments{5, {"a"}}},
      {R"({"msg":"inject","files":[["claim.json","{}"],{"text":"t","x":1,"name":"n"}]})",
       Inject{{{"claim.json", "{}"}, {"n", "t"}}}},
      {R"(["inject_done",[["a","h"]]])", InjectDone{{{"a", "h"}}}},
      {R"({"msg":"progress","written":0})", Progress{0}},
  };
  for (const auto& c : cases) {
    auto r = control_from_json(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.msg) << c.text;
  }
}

// In the array form the length counts the elements after the tag:
// `["result","error","RK-WRITE-IO"]` is reported as length 2 where 3 are needed. The object form
// of the same message may leave out `code` and `detail`, but not `status`. Floats are shown with a
// decimal part, so 1e3 appears as `1000.0` and is refused although it is a whole number.
TEST(Control, ReaderRefusals) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      // Found while scanning: with a position.
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"msg":"ready"}x)", "trailing characters at line 1 column 16"},
      {R"({"msg":"Hello","token":"t"})", "unknown variant `Hello`, " + kTagList + " at line 1 column 14"},
      {R"({"msg":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 8"},
      {R"("ready")", "invalid type: string \"ready\", expected internally tagged enum Control at line 1 column 7"},
      {R"({"token":"t"})", "missing field `msg` at line 1 column 13"},
      {R"([])", "missing field `msg` at line 1 column 2"},
      {R"({"msg":"ready","msg":"ready"})", "duplicate field `msg` at line 1 column 20"},
      // Found in the body: no position.
      {R"(["ready",1])", "invalid length 1, expected unit variant Control::Ready with 0 elements"},
      {R"({"msg":"hello"})", "missing field `token`"},
      {R"({"msg":"hello","token":"a","token":"b"})", "duplicate field `token`"},
      {R"({"msg":"segments"})", "missing field `segment_len`"},
      {R"({"msg":"segments","hashes":[]})", "missing field `segment_len`"},
      {R"(["result","error","RK-WRITE-IO"])", "invalid length 2, expected struct variant Control::Result with 3 elements"},
      {R"(["result","ok",null,null,null])", "invalid length 4, expected struct variant Control::Result with 3 elements"},
      {R"({"msg":"result"})", "missing field `status`"},
      {R"({"msg":"result","status":"ok","code":3})", "invalid type: integer `3`, expected a string"},
      {R"({"msg":"progress","written":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"msg":"progress","written":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"msg":"progress","written":1e3})", "invalid type: floating point `1000.0`, expected u64"},
      {R"({"msg":"progress","written":18446744073709551616})",
       "invalid type: floating point `18446744073709551616.0`, expected u64"},
      {R"({"msg":"segment_hashes","hashes":"a"})", "invalid type: string \"a\", expected a sequence"},
      {R"({"msg":"segment_hashes","hashes":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"msg":"inject","files":[["a"]]})", "invalid length 1, expected struct InjectFileMsg with 2 elements"},
      {R"({"msg":"inject","files":[{"name":"a"}]})", "missing field `text`"},
      {R"({"msg":"inject","files":["a"]})", "invalid type: string \"a\", expected struct InjectFileMsg"},
      {R"({"msg":"inject_done","files":[{"name":"a","sha256":1}]})", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = control_from_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
}

// The tag is judged where it stands, the body once the whole message has been read, and
// characters after the message last.
TEST(Control, FirstFaultInReadingOrder) {
  // In `{"token":5,"msg":"hello"` the missing brace is reported at column 24, not the wrong token
  // type, because the body waits for the end of the message. Once the brace is there, as in
  // `{"msg":"hello","token":5} x`, the body fault comes before the trailing character.
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"msg":"Hello","token":)", "unknown variant `Hello`, " + kTagList + " at line 1 column 14"},
      {R"(["Hello",)", "unknown variant `Hello`, " + kTagList + " at line 1 column 8"},
      {R"({"token":5,"msg":"hello")", "EOF while parsing an object at line 1 column 24"},
      {R"({"msg":"hello","token":5} x)", "invalid type: integer `5`, expected a string"},
      {R"({"msg":"result","code":3})", "invalid type: integer `3`, expected a string"},
      {R"({"msg":"ready","msg":)", "duplicate field `msg` at line 1 column 20"},
      {R"(["segments","x"])", "invalid type: string \"x\", expected u64"},
  };
  for (const auto& c : cases) {
    auto r = control_from_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
}

TEST(Control, NestingLimit) {
  // The outer object counts as one level, so `levels` must be at least 1: 127 means the object
  // plus 126 arrays.
  auto nested = [](int levels) {
    return "{\"msg\":\"ready\",\"x\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  // The limit holds even though the arrays sit under a key that the message ignores.
  EXPECT_TRUE(control_from_json(nested(127)));
  auto deep = control_from_json(nested(128));
  ASSERT_FALSE(deep);
  // Only the start is compared, which leaves the exact column open.
  EXPECT_TRUE(deep.error().starts_with("recursion limit exceeded at line 1 column ")) << deep.error();
  EXPECT_FALSE(control_from_json(nested(200)));
}

TEST(Control, ParseControlWrapsFailures) {
  // An empty payload must give the same fault as empty text, not pass as a message without
  // content.
  auto empty = parse_control({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), CoreError::detail("RK-HELPER-PROTOCOL", "EOF while parsing a value at line 1 column 0"));

  const std::string bad = "{\"msg\":\"hello\"}";
  // parse_control takes raw bytes, so the text is viewed through a span, and `bad` must outlive
  // the call.
  EXPECT_EQ(parse_control(std::span(reinterpret_cast<const std::byte*>(bad.data()), bad.size())).error(),
            CoreError::detail("RK-HELPER-PROTOCOL", "missing field `token`"));

  test::MemoryStream s;
  // Follows the whole incoming path: bytes on the stream, one frame, then its payload as a typed
  // message.
  s.feed(test::frame_bytes('C', R"({"msg":"progress","written":7})"));
  auto f = read_frame(s);
  ASSERT_TRUE(f);
  auto m = parse_control(f->payload);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, Control{Progress{7}});
}

}  // namespace
}  // namespace varnel
