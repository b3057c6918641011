#include "core/json/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <span>
#include <vector>

#include "core/crypto/secret.h"
#include "core/json/streamed_record.h"

namespace vandu {
namespace {

// Where a text stands after some of it: line and column of the next byte, counted from 1 and 0
// as a JSON reader conventionally reports them.
struct TextPlace {
  std::size_t line = 1;
  std::size_t column = 0;

  void pass(std::string_view part) {
    std::size_t last_break = std::string_view::npos;
    for (std::size_t at = part.find('\n'); at != std::string_view::npos;
         at = part.find('\n', at + 1)) {
      ++line;
      last_break = at;
    }
    column =
        last_break == std::string_view::npos ? column + part.size() : part.size() - last_break - 1;
  }
};

bool is_white_space(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// What stopped the parser: text after a complete value, the end of the text inside a value, or
// anything else.
std::string syntax_error_text(const TextPlace& place, bool at_end, bool after_value) {
  const char* what = after_value ? "trailing characters"
                     : at_end    ? "EOF while parsing a value"
                                 : "syntax error";
  return fmt::format("{} at line {} column {}", what, place.line, place.column);
}

// The place of the last byte the parser consumed.
std::string syntax_error_text(std::string_view text, std::size_t consumed, bool after_value) {
  consumed = std::min(consumed, text.size());
  TextPlace place;
  place.pass(text.substr(0, consumed));
  return syntax_error_text(place, is_white_space(text.substr(consumed)), after_value);
}

// A text pulled from a source one part at a time, for the parser's input iterator. The place
// where the current part starts is kept, so that a syntax error is placed as in a whole text.
class PartedText {
 public:
  explicit PartedText(const TextPartSource& source) : source_(source), part_(kPartBytes, '\0') {
    pull();
  }

  bool at_end() const { return next_ == size_; }
  char current() const { return part_[next_]; }
  void advance() {
    if (++next_ == size_) {
      pull();
    }
  }

  const std::optional<std::string>& read_error() const { return read_error_; }

  // The syntax error's text for `consumed` bytes read; reads on to tell whether only white
  // space follows.
  std::string error_text(std::size_t consumed, bool after_value) {
    TextPlace place = part_start_;
    const std::size_t in_part = std::min(consumed - std::min(consumed, before_), size_);
    place.pass(std::string_view(part_).substr(0, in_part));
    bool at_end = is_white_space(std::string_view(part_).substr(in_part, size_ - in_part));
    while (at_end && size_ > 0) {
      pull();
      at_end = is_white_space(std::string_view(part_).substr(0, size_));
    }
    return syntax_error_text(place, at_end, after_value);
  }

 private:
  static constexpr std::size_t kPartBytes = 256 * 1024;

  void pull() {
    part_start_.pass(std::string_view(part_).substr(0, size_));
    before_ += size_;
    next_ = 0;
    size_ = 0;
    if (read_error_) {
      return;
    }
    auto got = source_(std::span<char>(part_.data(), part_.size()));
    if (!got) {
      read_error_ = std::move(got.error());
      return;
    }
    size_ = std::min(*got, part_.size());
  }

  const TextPartSource& source_;
  std::string part_;
  std::size_t next_ = 0;
  std::size_t size_ = 0;
  std::size_t before_ = 0;  // bytes in the parts already passed
  TextPlace part_start_;
  std::optional<std::string> read_error_;  // a failed pull ends the text
};

// The parser's input over a PartedText; the end iterator has no text.
class PartedTextIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  PartedTextIterator() = default;
  explicit PartedTextIterator(PartedText* text) : text_(text) {}

  char operator*() const { return text_->current(); }
  PartedTextIterator& operator++() {
    text_->advance();
    return *this;
  }
  bool operator==(const PartedTextIterator& other) const { return at_end() == other.at_end(); }

 private:
  bool at_end() const { return text_ == nullptr || text_->at_end(); }

  PartedText* text_ = nullptr;
};

// Builds the value tree from parser events, except below the streamed map: there each member
// is handed on as soon as it is complete, either built as a value of its own for a sink or as
// the events themselves for a member reader.
class StreamingBuilder final : public nlohmann::json_sax<Json> {
 public:
  // Without a sink or reader nothing is streamed: the whole value is built, as
  // parse_json_strict does.
  StreamingBuilder(std::string_view map_key, std::size_t map_index, const MapMemberSink* sink,
                   StreamedMemberReader* reader)
      : map_key_(map_key), map_index_(map_index), sink_(sink), reader_(reader) {}

  Json root;
  bool syntax_failed = false;
  std::size_t error_offset = 0;
  bool value_complete = false;         // the top-level value has ended; anything more is trailing
  std::optional<std::string> refusal;  // a duplicate key, the sink's or the reader's error

  bool null() override {
    return forwards_value() ? forwarded(reader_->null()) && member_value_done()
                            : put(Json(nullptr));
  }
  bool boolean(bool v) override {
    return forwards_value() ? forwarded(reader_->boolean(v)) && member_value_done() : put(Json(v));
  }
  bool number_integer(number_integer_t v) override {
    return forwards_value() ? forwarded(reader_->number_integer(v)) && member_value_done()
                            : put(Json(v));
  }
  bool number_unsigned(number_unsigned_t v) override {
    return forwards_value() ? forwarded(reader_->number_unsigned(v)) && member_value_done()
                            : put(Json(v));
  }
  bool number_float(number_float_t v, const string_t& s) override {
    return forwards_value() ? forwarded(reader_->number_float(v, s)) && member_value_done()
                            : put(Json(v));
  }
  // Copied rather than moved: the parser's own buffer keeps its capacity for the next string,
  // and the copy holds no more than it needs.
  bool string(string_t& v) override {
    return forwards_value() ? forwarded(reader_->string(v)) && member_value_done() : put(Json(v));
  }
  bool binary(binary_t& v) override {
    return forwards_value() ? forwarded(reader_->binary(v)) && member_value_done()
                            : put(Json::binary(std::move(v)));
  }

  bool start_object(std::size_t n) override {
    if (forwards_value()) {
      ++member_depth_;
      return forwarded(reader_->start_object(n));
    }
    const bool streams = is_streamed_slot();
    Json* slot = place(Json::object());
    stack_.push_back(Frame{slot, {}, streams});
    return true;
  }
  bool key(string_t& k) override {
    if (member_depth_ > 0) {
      return forwarded(reader_->key(k));
    }
    Frame& top = stack_.back();
    // Every earlier key of this object already holds its value (a value is placed as it
    // starts), so the object itself tells whether the key was given before.
    if (!top.streamed && top.value->is_object() && top.value->contains(k)) {
      refusal = fmt::format("duplicate field `{}`", k);
      return false;
    }
    top.pending_key = k;
    return true;
  }
  bool end_object() override {
    if (member_depth_ > 0) {
      --member_depth_;
      return forwarded(reader_->end_object()) && member_value_done();
    }
    return end_container();
  }
  bool start_array(std::size_t n) override {
    if (forwards_value()) {
      ++member_depth_;
      return forwarded(reader_->start_array(n));
    }
    Json* slot = place(Json::array());
    stack_.push_back(Frame{slot, {}, false});
    return true;
  }
  bool end_array() override {
    if (member_depth_ > 0) {
      --member_depth_;
      return forwarded(reader_->end_array()) && member_value_done();
    }
    return end_container();
  }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception&) override {
    syntax_failed = true;
    error_offset = position;
    return false;
  }

 private:
  struct Frame {
    Json* value;
    std::string pending_key;
    bool streamed;  // the members of this object are handed on
  };

  // Whether the object about to start is the streamed map: a direct child of the top-level
  // value at the agreed key or position.
  bool is_streamed_slot() const {
    if ((sink_ == nullptr && reader_ == nullptr) || stack_.size() != 1) {
      return false;
    }
    const Frame& top = stack_.front();
    return top.value->is_object() ? top.pending_key == map_key_ : top.value->size() == map_index_;
  }

  bool in_streamed_map() const { return !stack_.empty() && stack_.back().streamed; }

  // Whether the event belongs to a member that goes to the reader.
  bool forwards_value() const {
    return member_depth_ > 0 || (reader_ != nullptr && in_streamed_map());
  }

  bool forwarded(bool ok) {
    if (!ok) {
      refusal = reader_->refusal();
    }
    return ok;
  }

  // After an event for the reader: at the member's top its value is complete.
  bool member_value_done() {
    if (member_depth_ > 0) {
      return true;
    }
    auto ended = reader_->end_member(stack_.back().pending_key);
    if (!ended) {
      refusal = std::move(ended.error());
      return false;
    }
    return true;
  }

  Json* place(Json&& v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Frame& top = stack_.back();
    if (top.streamed) {
      member_ = std::move(v);
      return &member_;
    }
    if (top.value->is_array()) {
      top.value->push_back(std::move(v));
      return &top.value->back();
    }
    Json& slot = (*top.value)[top.pending_key];
    slot = std::move(v);
    return &slot;
  }

  bool put(Json&& v) {
    place(std::move(v));
    value_complete = stack_.empty();
    return !in_streamed_map() || emit();
  }

  bool end_container() {
    stack_.pop_back();
    value_complete = stack_.empty();
    return !in_streamed_map() || emit();
  }

  // Hands the member just completed to the sink.
  bool emit() {
    Frame& top = stack_.back();
    auto taken = (*sink_)(std::move(top.pending_key), std::move(member_));
    member_ = Json();
    if (!taken) {
      refusal = std::move(taken.error());
      return false;
    }
    return true;
  }

  std::string_view map_key_;
  std::size_t map_index_;
  const MapMemberSink* sink_;
  StreamedMemberReader* reader_;
  std::vector<Frame> stack_;
  Json member_;
  std::size_t member_depth_ = 0;  // open objects and arrays within the reader's member
};

// Parses with the builder; a duplicate key or a refusal wins over the syntax error that the
// stopped parser would report. `syntax_error` gives the text for a consumed length.
template <typename Iterator, typename SyntaxError>
[[nodiscard]] std::expected<Json, std::string> run_builder(Iterator first, Iterator last,
                                                           StreamingBuilder& builder,
                                                           const SyntaxError& syntax_error) {
  bool ok = false;
  try {
    ok = Json::sax_parse(first, last, &builder, Json::input_format_t::json, true, false);
  } catch (const Json::exception&) {
    return std::unexpected(std::string("the JSON text could not be read"));
  }
  if (ok) {
    return std::move(builder.root);
  }
  if (builder.refusal) {
    return std::unexpected(std::move(*builder.refusal));
  }
  return std::unexpected(syntax_error(builder.error_offset, builder.value_complete));
}

[[nodiscard]] std::expected<Json, std::string> run_builder(std::string_view text,
                                                           StreamingBuilder& builder) {
  return run_builder(text.data(), text.data() + text.size(), builder,
                     [text](std::size_t consumed, bool after_value) {
                       return syntax_error_text(text, consumed, after_value);
                     });
}

}  // namespace

[[nodiscard]] std::expected<Json, std::string> parse_json_strict(std::string_view text) {
  StreamingBuilder builder({}, 0, nullptr, nullptr);
  return run_builder(text, builder);
}

[[nodiscard]] std::expected<Json, std::string> parse_record_with_streamed_map(
    std::string_view text, std::string_view map_key, std::size_t map_index,
    const MapMemberSink& sink) {
  StreamingBuilder builder(map_key, map_index, &sink, nullptr);
  return run_builder(text, builder);
}

[[nodiscard]] std::expected<Json, std::string> parse_record_with_streamed_map(
    std::string_view text, std::string_view map_key, std::size_t map_index,
    StreamedMemberReader& reader) {
  StreamingBuilder builder(map_key, map_index, nullptr, &reader);
  return run_builder(text, builder);
}

[[nodiscard]] std::expected<Json, std::string> parse_record_with_streamed_map(
    const TextPartSource& source, std::string_view map_key, std::size_t map_index,
    StreamedMemberReader& reader) {
  StreamingBuilder builder(map_key, map_index, nullptr, &reader);
  PartedText text(source);
  auto parsed = run_builder(PartedTextIterator(&text), PartedTextIterator(), builder,
                            [&text](std::size_t consumed, bool after_value) {
                              return text.error_text(consumed, after_value);
                            });
  // A failed read cut the text short: that, not what the parser made of the shorter text, is
  // the fault.
  if (text.read_error()) {
    return std::unexpected(*text.read_error());
  }
  return parsed;
}

[[nodiscard]] std::expected<Json, std::string> parse_json(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& e) {
    return std::unexpected(syntax_error_text(text, e.byte, false));
  }
}

std::string to_compact_text(const OrderedJson& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string to_compact_text(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

namespace {

template <typename Value>
void wipe_all_strings(Value& root) {
  std::vector<Value*> pending = {&root};
  while (!pending.empty()) {
    Value* value = pending.back();
    pending.pop_back();
    if (value->is_string()) {
      wipe(value->template get_ref<std::string&>());
    } else if (value->is_structured()) {
      for (Value& element : *value) {
        pending.push_back(&element);
      }
    }
  }
}

}  // namespace

void wipe_strings(Json& value) {
  wipe_all_strings(value);
}

void wipe_strings(OrderedJson& value) {
  wipe_all_strings(value);
}

std::string_view json_kind_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return "string";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer";
    case Json::value_t::number_float:
      return "floating point";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::null:
      return "null";
    case Json::value_t::object:
      return "map";
    case Json::value_t::array:
      return "sequence";
    default:
      return "value";
  }
}

}  // namespace vandu
