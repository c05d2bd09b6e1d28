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

// The container depth this protocol accepts; one more than the shared reader's limit is refused.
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
struct Body {
  bool is_array = false;
  std::vector<const json::Value*> items;      // array form
  std::vector<const json::Member*> members;   // object form
};

// Reads the body against the declared fields. Gives one pointer per field (nullptr when an
// optional one is absent). Messages carry no position.
std::expected<std::vector<const json::Value*>, std::string> read_fields(const Body& body, std::string_view what,
                                                                        std::span<const json::Field> fields) {
  std::vector<const json::Value*> out(fields.size(), nullptr);
  auto length_error = [&](std::size_t found) {
    return Fail("invalid length " + std::to_string(found) + ", expected " + std::string(what) + " with " +
                std::to_string(fields.size()) + " elements");
  };
  if (body.is_array) {
    if (body.items.size() != fields.size()) return length_error(body.items.size());
    for (std::size_t i = 0; i < fields.size(); ++i) out[i] = body.items[i];
    return out;
  }
  for (const auto* m : body.members) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name != m->key) continue;
      if (out[i] != nullptr) return Fail("duplicate field `" + m->key + "`");
      out[i] = &m->value;
      break;
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].required && out[i] == nullptr) return Fail("missing field `" + std::string(fields[i].name) + "`");
  return out;
}

// A nested record (a files element): object or array of exactly its fields.
std::expected<std::vector<const json::Value*>, std::string> read_nested(const json::Value& v, std::string_view what,
                                                                        std::span<const json::Field> fields) {
  Body body;
  if (v.is_array()) {
    body.is_array = true;
    for (const auto& item : v.items) body.items.push_back(&item);
  } else if (v.is_object()) {
    for (const auto& m : v.members) body.members.push_back(&m);
  } else {
    return Fail(json::invalid_type(v, what).message);
  }
  return read_fields(body, what, fields);
}

template <class T>
std::expected<T, std::string> field(const json::ReadResult<T>& r) {
  if (!r) return Fail(r.error().message);
  return *r;
}

std::expected<std::vector<std::string>, std::string> read_hashes(const json::Value& v) {
  return field(json::get_array(v, json::get_string));
}

template <class Msg, class Getter>
std::expected<std::vector<Msg>, std::string> read_files(const json::Value& v, std::string_view what,
                                                       std::string_view second, Getter make) {
  if (!v.is_array()) return Fail(json::invalid_type(v, "a sequence").message);
  std::vector<Msg> out;
  for (const auto& item : v.items) {
    const json::Field fields[] = {{"name"}, {second}};
    auto rec = read_nested(item, what, fields);
    if (!rec) return Fail(rec.error());
    auto name = field(json::get_string(*(*rec)[0]));
    if (!name) return Fail(name.error());
    auto other = field(json::get_string(*(*rec)[1]));
    if (!other) return Fail(other.error());
    out.push_back(make(std::move(*name), std::move(*other)));
  }
  return out;
}

std::expected<Control, std::string> read_body(std::size_t tag, const Body& body) {
  const std::string what = std::string(tag == 1 || tag == 3 || tag == 4 || tag == 6 ? "unit" : "struct") +
                           " variant Control::" + std::string(kVariantNames[tag]);
  auto fields_of = [&](std::initializer_list<json::Field> fields) {
    return read_fields(body, what, std::span<const json::Field>(fields.begin(), fields.size()));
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
      auto f = fields_of({{"token"}});
      if (!f) return Fail(f.error());
      auto token = field(json::get_string(*(*f)[0]));
      if (!token) return Fail(token.error());
      return control::Hello{std::move(*token)};
    }
    case 2: {
      auto f = fields_of({{"segment_len"}, {"hashes"}});
      if (!f) return Fail(f.error());
      auto len = field(json::get_u64(*(*f)[0]));
      if (!len) return Fail(len.error());
      auto hashes = read_hashes(*(*f)[1]);
      if (!hashes) return Fail(hashes.error());
      return control::Segments{*len, std::move(*hashes)};
    }
    case 5: {
      auto f = fields_of({{"files"}});
      if (!f) return Fail(f.error());
      auto files = read_files<InjectFileMsg>(*(*f)[0], "struct InjectFileMsg", "text",
                                             [](std::string n, std::string t) { return InjectFileMsg{n, t}; });
      if (!files) return Fail(files.error());
      return control::Inject{std::move(*files)};
    }
    case 7:
    case 8: {
      auto f = fields_of({{tag == 7 ? "written" : "read"}});
      if (!f) return Fail(f.error());
      auto n = field(json::get_u64(*(*f)[0]));
      if (!n) return Fail(n.error());
      if (tag == 7) return control::Progress{*n};
      return control::VerifyProgress{*n};
    }
    case 9: {
      auto f = fields_of({{"hashes"}});
      if (!f) return Fail(f.error());
      auto hashes = read_hashes(*(*f)[0]);
      if (!hashes) return Fail(hashes.error());
      return control::SegmentHashes{std::move(*hashes)};
    }
    case 10: {
      auto f = fields_of({{"files"}});
      if (!f) return Fail(f.error());
      auto files = read_files<InjectHashMsg>(*(*f)[0], "struct InjectHashMsg", "sha256",
                                             [](std::string n, std::string h) { return InjectHashMsg{n, h}; });
      if (!files) return Fail(files.error());
      return control::InjectDone{std::move(*files)};
    }
    default: {
      auto f = fields_of({{"status"}, {"code", false}, {"detail", false}});
      if (!f) return Fail(f.error());
      auto status = field(json::get_string(*(*f)[0]));
      if (!status) return Fail(status.error());
      auto code = field(json::get_optional((*f)[1], json::get_string));
      if (!code) return Fail(code.error());
      auto detail = field(json::get_optional((*f)[2], json::get_string));
      if (!detail) return Fail(detail.error());
      return control::Result{std::move(*status), std::move(*code), std::move(*detail)};
    }
  }
}

std::expected<std::size_t, std::string> read_tag(const json::Value& v) {
  if (!v.is_string()) return Fail(json::invalid_type(v, "variant identifier").text());
  for (std::size_t i = 0; i < kTags.size(); ++i)
    if (kTags[i] == v.str) return i;
  std::string msg = "unknown variant `" + v.str + "`, expected one of ";
  for (std::size_t i = 0; i < kTags.size(); ++i) {
    if (i) msg += ", ";
    msg += "`" + std::string(kTags[i]) + "`";
  }
  return Fail(json::ReadError{std::move(msg), v.end}.text());
}

// The first container opened deeper than the limit, in document order.
const json::Value* too_deep(const json::Value& v, std::size_t level) {
  if (!v.is_array() && !v.is_object()) return nullptr;
  if (level > kControlMaxDepth) return &v;
  for (const auto& item : v.items)
    if (const auto* d = too_deep(item, level + 1)) return d;
  for (const auto& m : v.members)
    if (const auto* d = too_deep(m.value, level + 1)) return d;
  return nullptr;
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
  Body body;
  std::size_t tag = 0;
  if (v.is_object()) {
    const json::Member* msg = nullptr;
    for (const auto& m : v.members) {
      if (m.key != "msg") {
        body.members.push_back(&m);
        continue;
      }
      if (msg != nullptr) return Fail(json::ReadError{"duplicate field `msg`", m.key_end}.text());
      msg = &m;
      auto t = read_tag(m.value);
      if (!t) return Fail(t.error());
      tag = *t;
    }
    if (msg == nullptr) return Fail(json::ReadError{"missing field `msg`", v.end}.text());
  } else if (v.is_array()) {
    if (v.items.empty()) return Fail(json::ReadError{"missing field `msg`", v.end}.text());
    auto t = read_tag(v.items[0]);
    if (!t) return Fail(t.error());
    tag = *t;
    body.is_array = true;
    for (std::size_t i = 1; i < v.items.size(); ++i) body.items.push_back(&v.items[i]);
  } else {
    return Fail(json::invalid_type(v, "internally tagged enum Control").text());
  }
  return read_body(tag, body);
}

std::expected<Control, std::string> control_from_json(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return Fail(v.error().text());
  if (const auto* deep = too_deep(*v, 1)) return Fail(json::ReadError{"recursion limit exceeded", deep->begin}.text());
  return deserialize_control(*v);
}

Result<Control> parse_control(std::span<const std::byte> payload) {
  auto c = control_from_json(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
  if (!c) return fail("RK-HELPER-PROTOCOL", std::move(c.error()));
  return std::move(*c);
}

}  // namespace varnel
