#include "helper_client/control.hpp"

#include <array>
#include <cstddef>

#include "helper_client/frame.hpp"
#include "json/read.hpp"
#include "json/record.hpp"
#include "json/write.hpp"

namespace varnel {

namespace {

constexpr std::array<std::string_view, 12> kTags = {
    "hello",    "ready",           "segments",       "cancel",      "poll_progress", "inject",
    "complete", "progress",        "verify_progress", "segment_hashes", "inject_done", "result"};

constexpr std::array<std::string_view, 12> kVariantNames = {
    "Hello",    "Ready",          "Segments",      "Cancel",     "PollProgress", "Inject",
    "Complete", "Progress",       "VerifyProgress", "SegmentHashes", "InjectDone", "Result"};

// The container depth this protocol accepts; one level less than the shared reader's limit.
constexpr std::size_t kControlMaxDepth = 127;

using Fail = std::unexpected<std::string>;

void write_hashes(json::Writer& w, const std::vector<std::string>& hashes) {
  w.begin_array();
  for (const auto& h : hashes) w.string(h);
  w.end_array();
}

struct Encoder {
  json::Writer& w;
  void operator()(const control::Hello& m) { w.key("token").string(m.token); }
  void operator()(const control::Ready&) {}
  void operator()(const control::Segments& m) {
    w.key("segment_len").u64(m.segment_len);
    w.key("hashes");
    write_hashes(w, m.hashes);
  }
  void operator()(const control::Cancel&) {}
  void operator()(const control::PollProgress&) {}
  void operator()(const control::Inject& m) {
    w.key("files").begin_array();
    for (const auto& f : m.files) w.begin_object().key("name").string(f.name).key("text").string(f.text).end_object();
    w.end_array();
  }
  void operator()(const control::Complete&) {}
  void operator()(const control::Progress& m) { w.key("written").u64(m.written); }
  void operator()(const control::VerifyProgress& m) { w.key("read").u64(m.read); }
  void operator()(const control::SegmentHashes& m) {
    w.key("hashes");
    write_hashes(w, m.hashes);
  }
  void operator()(const control::InjectDone& m) {
    w.key("files").begin_array();
    for (const auto& f : m.files)
      w.begin_object().key("name").string(f.name).key("sha256").string(f.sha256).end_object();
    w.end_array();
  }
  void operator()(const control::Result& m) {
    w.key("status").string(m.status);
    w.key("code").opt_string(m.code);
    w.key("detail").opt_string(m.detail);
  }
};

// The message body once the tag is known: an object's other members, or an array's other items.
// The whole message has been read when the body is: its faults come after every fault of the text.
struct Body {
  bool is_array = false;
  std::vector<const json::Value*> items;      // array form
  std::vector<const json::Member*> members;   // object form
};

using Done = std::expected<void, std::string>;

// Stores a getter's answer; its failure gives the message without position.
template <class T>
Done take(T& into, json::ReadResult<T> r) {
  if (!r) return Fail(r.error().message);
  into = std::move(*r);
  return {};
}

// Reads the body against the declared fields in document order: an object's members one by one
// (a repeated field when it is met, each value when its key is met, missing ones at the end), or
// an array's values in order, whose length must be the field count. `read` takes (field index,
// value). Messages carry no position.
template <class F>
Done read_fields(const Body& body, std::string_view what, std::span<const json::Field> fields, F&& read) {
  const std::size_t count = fields.size();
  if (body.is_array) {
    const std::size_t given = body.items.size();
    for (std::size_t i = 0; i < given && i < count; ++i) {
      if (auto r = read(i, *body.items[i]); !r) return r;
    }
    if (given != count) {
      return Fail("invalid length " + std::to_string(given) + ", expected " + std::string(what) + " with " +
                  std::to_string(count) + " elements");
    }
    return {};
  }
  std::uint64_t seen = 0;  // bit i: field i met (no body has more than a few fields)
  for (const auto* m : body.members) {
    std::size_t i = 0;
    while (i < count && fields[i].name != m->key) ++i;
    if (i == count) continue;
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (seen & bit) return Fail("duplicate field `" + m->key + "`");
    seen |= bit;
    if (auto r = read(i, m->value); !r) return r;
  }
  for (std::size_t i = 0; i < count; ++i)
    if (fields[i].required && !(seen & (std::uint64_t{1} << i)))
      return Fail("missing field `" + std::string(fields[i].name) + "`");
  return {};
}

// A nested record (a files element): object or array of exactly its fields.
template <class F>
Done read_nested(const json::Value& v, std::string_view what, std::span<const json::Field> fields, F&& read) {
  Body body;
  if (v.is_array()) {
    body.is_array = true;
    for (const auto& item : v.items) body.items.push_back(&item);
  } else if (v.is_object()) {
    for (const auto& m : v.members) body.members.push_back(&m);
  } else {
    return Fail(json::invalid_type(v, what).message);
  }
  return read_fields(body, what, fields, read);
}

Done read_hashes(std::vector<std::string>& into, const json::Value& v) {
  return take(into, json::get_array(v, json::get_string));
}

// A files list whose elements are {name, <second>} records.
template <class Msg>
Done read_files(std::vector<Msg>& into, const json::Value& v, std::string_view what, std::string_view second,
                std::string Msg::*second_member) {
  if (!v.is_array()) return Fail(json::invalid_type(v, "a sequence").message);
  const json::Field fields[] = {{"name"}, {second}};
  into.clear();
  for (const auto& item : v.items) {
    Msg msg;
    auto r = read_nested(item, what, fields, [&](std::size_t i, const json::Value& f) {
      return take(i == 0 ? msg.name : msg.*second_member, json::get_string(f));
    });
    if (!r) return r;
    into.push_back(std::move(msg));
  }
  return {};
}

std::expected<Control, std::string> read_body(std::size_t tag, const Body& body) {
  const std::string what = std::string(tag == 1 || tag == 3 || tag == 4 || tag == 6 ? "unit" : "struct") +
                           " variant Control::" + std::string(kVariantNames[tag]);
  auto read = [&](std::initializer_list<json::Field> fields, auto&& field) {
    return read_fields(body, what, std::span<const json::Field>(fields.begin(), fields.size()), field);
  };
  switch (tag) {
    case 1:
    case 3:
    case 4:
    case 6: {
      if (body.is_array && !body.items.empty())
        return Fail("invalid length " + std::to_string(body.items.size()) + ", expected " + what + " with 0 elements");
      if (tag == 1) return control::Ready{};
      if (tag == 3) return control::Cancel{};
      if (tag == 4) return control::PollProgress{};
      return control::Complete{};
    }
    case 0: {
      control::Hello m;
      auto r = read({{"token"}}, [&](std::size_t, const json::Value& v) { return take(m.token, json::get_string(v)); });
      if (!r) return Fail(r.error());
      return m;
    }
    case 2: {
      control::Segments m;
      auto r = read({{"segment_len"}, {"hashes"}}, [&](std::size_t i, const json::Value& v) {
        return i == 0 ? take(m.segment_len, json::get_u64(v)) : read_hashes(m.hashes, v);
      });
      if (!r) return Fail(r.error());
      return m;
    }
    case 5: {
      control::Inject m;
      auto r = read({{"files"}}, [&](std::size_t, const json::Value& v) {
        return read_files(m.files, v, "struct InjectFileMsg", "text", &InjectFileMsg::text);
      });
      if (!r) return Fail(r.error());
      return m;
    }
    case 7:
    case 8: {
      std::uint64_t n = 0;
      auto r = read({{tag == 7 ? "written" : "read"}},
                    [&](std::size_t, const json::Value& v) { return take(n, json::get_u64(v)); });
      if (!r) return Fail(r.error());
      if (tag == 7) return control::Progress{n};
      return control::VerifyProgress{n};
    }
    case 9: {
      control::SegmentHashes m;
      auto r = read({{"hashes"}}, [&](std::size_t, const json::Value& v) { return read_hashes(m.hashes, v); });
      if (!r) return Fail(r.error());
      return m;
    }
    case 10: {
      control::InjectDone m;
      auto r = read({{"files"}}, [&](std::size_t, const json::Value& v) {
        return read_files(m.files, v, "struct InjectHashMsg", "sha256", &InjectHashMsg::sha256);
      });
      if (!r) return Fail(r.error());
      return m;
    }
    default: {
      control::Result m;
      auto r = read({{"status"}, {"code", false}, {"detail", false}}, [&](std::size_t i, const json::Value& v) {
        if (i == 0) return take(m.status, json::get_string(v));
        return take(i == 1 ? m.code : m.detail, json::get_optional(&v, json::get_string));
      });
      if (!r) return Fail(r.error());
      return m;
    }
  }
}

std::expected<std::size_t, std::string> read_tag(const json::Value& v) {
  if (!v.is_string()) return Fail(json::invalid_type(v, "variant identifier").text());
  for (std::size_t i = 0; i < kTags.size(); ++i)
    if (kTags[i] == v.str) return i;
  return Fail(json::ReadError{json::unknown_variant(v.str, kTags), v.end}.text());
}

}  // namespace

std::string_view control_tag(const Control& c) { return kTags[c.index()]; }

std::string encode_control(const Control& c) {
  json::Writer w;
  w.begin_object().key("msg").string(control_tag(c));
  std::visit(Encoder{w}, c);
  w.end_object();
  return std::move(w).take();
}

Status write_control(ByteStream& stream, const Control& c) {
  const std::string text = encode_control(c);
  return write_frame(stream, kFrameControl,
                     std::span(reinterpret_cast<const std::byte*>(text.data()), text.size()));
}

std::expected<Control, std::string> deserialize_control(const json::Value& v) {
  // The tag is read where it stands; the other values are only taken whole (a fault inside one
  // comes first) and read as the body once the message is complete.
  auto fault = [](const json::Value& value) { return Fail(value.fault->text()); };
  Body body;
  std::size_t tag = 0;
  if (v.is_object()) {
    const json::Member* msg = nullptr;
    for (const auto& m : v.members) {
      if (m.key != "msg") {
        if (m.value.fault) return fault(m.value);
        body.members.push_back(&m);
        continue;
      }
      if (msg != nullptr) return Fail(json::ReadError{"duplicate field `msg`", m.key_end}.text());
      msg = &m;
      if (m.value.fault) return fault(m.value);
      auto t = read_tag(m.value);
      if (!t) return Fail(t.error());
      tag = *t;
    }
    if (v.fault) return fault(v);
    if (msg == nullptr) return Fail(json::ReadError{"missing field `msg`", v.end}.text());
  } else if (v.is_array()) {
    if (v.items.empty()) {
      if (v.fault) return fault(v);
      return Fail(json::ReadError{"missing field `msg`", v.end}.text());
    }
    if (v.items[0].fault) return fault(v.items[0]);
    auto t = read_tag(v.items[0]);
    if (!t) return Fail(t.error());
    tag = *t;
    if (v.fault) return fault(v);
    body.is_array = true;
    for (std::size_t i = 1; i < v.items.size(); ++i) body.items.push_back(&v.items[i]);
  } else {
    if (v.fault) return fault(v);
    return Fail(json::invalid_type(v, "internally tagged enum Control").text());
  }
  return read_body(tag, body);
}

std::expected<Control, std::string> control_from_json(std::string_view text) {
  // Faults count in reading order: the text's own up to the end of the message, then the
  // body's, then characters after the message.
  auto doc = json::parse_partial(text, kControlMaxDepth);
  auto c = deserialize_control(doc.value);
  if (c && doc.fault) return Fail(doc.fault->text());
  return c;
}

Result<Control> parse_control(std::span<const std::byte> payload) {
  auto c = control_from_json(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
  if (!c) return fail("RK-HELPER-PROTOCOL", std::move(c.error()));
  return std::move(*c);
}

}  // namespace varnel
