#include "core/json_input.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace anvilo {

namespace {

// SipHash-1-3 with a random key. Keys come from outside, and a fixed hash
// (std::hash) lets a sender pick keys that all collide, which would turn the
// duplicate check quadratic again.
class KeyedHash {
 public:
  // The key is drawn once per process; drawing it per document would cost
  // more than parsing a small one.
  KeyedHash() : key_(processKey()) {}

  uint64_t operator()(std::string_view bytes) const {
    uint64_t v0 = key_[0] ^ 0x736f6d6570736575ull;
    uint64_t v1 = key_[1] ^ 0x646f72616e646f6dull;
    uint64_t v2 = key_[0] ^ 0x6c7967656e657261ull;
    uint64_t v3 = key_[1] ^ 0x7465646279746573ull;
    auto round = [&] {
      v0 += v1;
      v1 = rotate(v1, 13) ^ v0;
      v0 = rotate(v0, 32);
      v2 += v3;
      v3 = rotate(v3, 16) ^ v2;
      v0 += v3;
      v3 = rotate(v3, 21) ^ v0;
      v2 += v1;
      v1 = rotate(v1, 17) ^ v2;
      v2 = rotate(v2, 32);
    };
    const size_t whole = bytes.size() / 8 * 8;
    for (size_t at = 0; at < whole; at += 8) {
      const uint64_t word = littleEndian(bytes.data() + at, 8);
      v3 ^= word;
      round();
      v0 ^= word;
    }
    const uint64_t last =
        (uint64_t{bytes.size()} << 56) | littleEndian(bytes.data() + whole, bytes.size() - whole);
    v3 ^= last;
    round();
    v0 ^= last;
    v2 ^= 0xff;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
  }

 private:
  static uint64_t rotate(uint64_t value, int bits) {
    return (value << bits) | (value >> (64 - bits));
  }
  static uint64_t littleEndian(const char* bytes, size_t count) {
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i) {
      value |= uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
    }
    return value;
  }

  static std::array<uint64_t, 2> processKey() {
    static const std::array<uint64_t, 2> key = [] {
      std::random_device random;
      std::array<uint64_t, 2> drawn{};
      for (uint64_t& half : drawn) half = (uint64_t{random()} << 32) ^ random();
      return drawn;
    }();
    return key;
  }

  std::array<uint64_t, 2> key_;
};

[[noreturn]] void fail(std::string_view what) {
  throw std::invalid_argument(std::string(what) + ".");
}

[[noreturn]] void failAt(std::string_view what, size_t offset) {
  throw std::invalid_argument(std::string(what) + " (Byte " + std::to_string(offset) + ").");
}

// Builds the document from nlohmann's SAX events. Each open container is a
// frame: a list is filled in place; an object gathers its members in a vector
// (whose moves are cheap, unlike those of ordered_map's pairs with a const
// key), indexed by a hash set of member positions, and becomes an ordered_map
// of exactly its size when it closes.
class InputBuilder {
 public:
  using Members = std::vector<std::pair<std::string, Json>>;

  explicit InputBuilder(JsonInputLimits limits) : limits_(limits) {}

  Json take() { return std::move(root_); }

  // ---- the SAX interface of nlohmann::json ----

  bool null() { return place(Json()); }
  bool boolean(bool value) { return place(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return place(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return place(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t&) {
    // The parser refuses these itself; kept so that no infinity ever slips in.
    if (!std::isfinite(value)) fail("Zahl außerhalb des Wertebereichs");
    return place(Json(value));
  }
  // The lexer's buffer is refilled for the next token; taking its text saves
  // a copy of a long string (an uploaded file travels as one).
  bool string(Json::string_t& value) { return place(Json(std::move(value))); }
  bool binary(Json::binary_t&) { fail("Binärdaten sind kein JSON"); }

  bool start_object(std::size_t) {
    open(true);
    return true;
  }
  bool key(Json::string_t& name) {
    Frame& frame = frames_.back();
    frame.members.emplace_back(std::move(name), Json());
    const auto [found, added] = frame.index.insert(frame.members.size() - 1);
    if (added) {
      frame.slot = frame.members.size() - 1;
    } else {
      // A repeated key: its value replaces the earlier one in that place.
      frame.members.pop_back();
      frame.slot = *found;
    }
    return true;
  }
  bool end_object() {
    Members members = std::move(frames_.back().members);
    frames_.pop_back();
    Json object = Json::object();
    // The vector below the ordered_map: appending there skips the map's scan
    // for an equal key, which the frame's index has already done.
    Json::object_t::Container& entries = object.get_ref<Json::object_t&>();
    entries.reserve(members.size());
    for (auto& [name, value] : members) entries.emplace_back(std::move(name), std::move(value));
    return settle(std::move(object));
  }

  bool start_array(std::size_t) {
    open(false);
    return true;
  }
  bool end_array() {
    Json list = std::move(frames_.back().list);
    frames_.pop_back();
    return settle(std::move(list));
  }

  bool parse_error(std::size_t position, const std::string&, const Json::exception& error) {
    // 406: a number beyond the range of a double.
    failAt(error.id == 406 ? "Zahl außerhalb des Wertebereichs" : "Kein gültiges JSON", position);
  }

 private:
  struct PositionHash {
    const Members* members;
    const KeyedHash* hash;
    size_t operator()(size_t at) const { return (*hash)((*members)[at].first); }
  };
  struct PositionEqual {
    const Members* members;
    bool operator()(size_t a, size_t b) const { return (*members)[a].first == (*members)[b].first; }
  };

  // Lives in a deque, which never moves its elements: the index points at
  // the frame's own member vector.
  struct Frame {
    Frame(bool isObject, const KeyedHash& hash)
        : object(isObject), index(0, PositionHash{&members, &hash}, PositionEqual{&members}) {}
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    bool object;
    Json list = Json::array();
    Members members;
    std::unordered_set<size_t, PositionHash, PositionEqual> index;
    // The member that the next value fills.
    size_t slot = 0;
  };

  void count() {
    if (++values_ > limits_.maxValues) fail("Zu viele Werte");
  }

  void open(bool object) {
    count();
    if (frames_.size() >= static_cast<size_t>(std::max(limits_.maxDepth, 0))) {
      fail("Zu tief verschachtelt");
    }
    frames_.emplace_back(object, hash_);
  }

  bool place(Json value) {
    count();
    return settle(std::move(value));
  }

  // Puts a finished value where it belongs: the next slot of the open
  // container, or the root.
  bool settle(Json value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return true;
    }
    Frame& frame = frames_.back();
    if (frame.object) {
      frame.members[frame.slot].second = std::move(value);
    } else {
      frame.list.get_ref<Json::array_t&>().push_back(std::move(value));
    }
    return true;
  }

  JsonInputLimits limits_;
  KeyedHash hash_;
  std::deque<Frame> frames_;
  size_t values_ = 0;
  Json root_;
};

}  // namespace

Json parseJsonInput(std::string_view text, JsonInputLimits limits) {
  InputBuilder builder(limits);
  // Strict: nothing but blanks may follow the value.
  if (!Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true)) {
    fail("Kein gültiges JSON");
  }
  return builder.take();
}

}  // namespace anvilo
