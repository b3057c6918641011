// A map from relative paths to values as a pass holds a side of a large folder: one vector of
// entries in byte order of their paths, the paths' text kept once in chunks that never move, so
// that a million entries cost their own bytes and a binary search finds one, with no node, no
// allocation and no string per entry. Iteration and lookups are std::map's; keys are views of
// the map's own text, valid as long as the map lives (a moved map keeps them, a copy has its
// own).
//
// Built once and changed little: a pass adds its entries through a Builder in any order and
// sorts them once; changes afterwards (a move, a folder made on the web) cost the entries that
// lie after the changed place.
#pragma once

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vandu {

// Text kept in chunks of 64 KiB (a longer text gets a chunk of its own) that never move.
class TextStore {
 public:
  TextStore() = default;
  TextStore(TextStore&&) noexcept = default;
  TextStore& operator=(TextStore&&) noexcept = default;
  TextStore(const TextStore&) = delete;
  TextStore& operator=(const TextStore&) = delete;

  std::string_view keep(std::string_view text) {
    if (text.empty()) {
      return {};
    }
    if (text.size() > kChunkBytes / 4) {
      // A long text would waste the rest of a chunk: it gets one of its own, kept before the
      // chunk being filled.
      auto chunk = std::make_unique<char[]>(text.size());
      std::memcpy(chunk.get(), text.data(), text.size());
      const std::string_view kept(chunk.get(), text.size());
      chunks_.insert(chunks_.empty() ? chunks_.end() : chunks_.end() - 1, std::move(chunk));
      return kept;
    }
    if (text.size() > kChunkBytes - used_) {
      chunks_.push_back(std::make_unique<char[]>(kChunkBytes));
      used_ = 0;
    }
    char* at = chunks_.back().get() + used_;
    std::memcpy(at, text.data(), text.size());
    used_ += text.size();
    return {at, text.size()};
  }

  void clear() {
    chunks_.clear();
    used_ = kChunkBytes;
  }
  bool empty() const { return chunks_.empty(); }

 private:
  static constexpr std::size_t kChunkBytes = std::size_t{64} << 10;

  std::vector<std::unique_ptr<char[]>> chunks_;
  std::size_t used_ = kChunkBytes;  // in the last chunk
};

template <typename Value>
class PathMap {
 public:
  using key_type = std::string_view;
  using mapped_type = Value;
  using value_type = std::pair<std::string_view, Value>;
  using const_iterator = typename std::vector<value_type>::const_iterator;
  using iterator = const_iterator;
  using const_reverse_iterator = typename std::vector<value_type>::const_reverse_iterator;
  using size_type = std::size_t;

  // Entries added in any order; build() sorts them once. A path added twice keeps its last value.
  class Builder {
   public:
    explicit Builder(std::size_t expected = 0) { entries_.reserve(expected); }
    void add(std::string_view path, Value value) {
      entries_.emplace_back(text_.keep(path), std::move(value));
    }
    std::size_t size() const { return entries_.size(); }
    PathMap build() && {
      PathMap map;
      std::stable_sort(entries_.begin(), entries_.end(), by_path);
      // Of equal paths, the last one added wins.
      auto last =
          std::unique(entries_.rbegin(), entries_.rend(),
                      [](const value_type& a, const value_type& b) { return a.first == b.first; });
      entries_.erase(entries_.begin(), last.base());
      if (entries_.capacity() > entries_.size() + entries_.size() / 4) {
        entries_.shrink_to_fit();
      }
      map.entries_ = std::move(entries_);
      map.text_ = std::move(text_);
      return map;
    }

   private:
    std::vector<value_type> entries_;
    TextStore text_;
  };

  // Looks up paths asked for in byte order, each by stepping past the entries between it and the
  // one asked for before, so that looking up every path of another sorted side costs one walk
  // along this one.
  class Cursor {
   public:
    explicit Cursor(const PathMap& map) : at_(map.begin()), end_(map.end()) {}
    // The value at `path`, or null; `path` comes after every path asked for before.
    const Value* find(std::string_view path) {
      while (at_ != end_ && at_->first < path) {
        ++at_;
      }
      return at_ != end_ && at_->first == path ? &at_->second : nullptr;
    }

   private:
    const_iterator at_;
    const_iterator end_;
  };

  PathMap() = default;
  PathMap(std::initializer_list<std::pair<std::string_view, Value>> entries) {
    for (const auto& [path, value] : entries) {
      insert_or_assign(path, value);
    }
  }
  PathMap(PathMap&&) noexcept = default;
  PathMap& operator=(PathMap&&) noexcept = default;
  PathMap(const PathMap& other) { *this = other; }
  PathMap& operator=(const PathMap& other) {
    if (this != &other) {
      TextStore text;
      std::vector<value_type> entries;
      entries.reserve(other.entries_.size());
      for (const auto& [path, value] : other.entries_) {
        entries.emplace_back(text.keep(path), value);
      }
      entries_ = std::move(entries);
      text_ = std::move(text);
      shared_.clear();
    }
    return *this;
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  const_reverse_iterator rbegin() const { return entries_.rbegin(); }
  const_reverse_iterator rend() const { return entries_.rend(); }

  const_iterator lower_bound(std::string_view path) const {
    return std::lower_bound(
        entries_.begin(), entries_.end(), path,
        [](const value_type& entry, std::string_view key) { return entry.first < key; });
  }
  const_iterator find(std::string_view path) const {
    const_iterator at = lower_bound(path);
    return at != end() && at->first == path ? at : end();
  }
  bool contains(std::string_view path) const { return find(path) != end(); }
  std::size_t count(std::string_view path) const { return contains(path) ? 1 : 0; }
  const Value& at(std::string_view path) const {
    const_iterator found = find(path);
    if (found == end()) {
      throw std::out_of_range("PathMap::at");
    }
    return found->second;
  }

  // Adds an entry unless the path has one; gives where it is and whether it was added.
  std::pair<const_iterator, bool> emplace(std::string_view path, Value value) {
    const_iterator at = lower_bound(path);
    if (at != end() && at->first == path) {
      return {at, false};
    }
    const auto index = at - begin();
    entries_.emplace(entries_.begin() + index, text_.keep(path), std::move(value));
    return {begin() + index, true};
  }
  std::pair<const_iterator, bool> try_emplace(std::string_view path, Value value) {
    return emplace(path, std::move(value));
  }
  // The path's value, added as Value() when it has none.
  Value& operator[](std::string_view path) {
    const const_iterator at = emplace(path, Value()).first;
    return entries_[static_cast<std::size_t>(at - begin())].second;
  }

  // Adds an entry or replaces the value the path has.
  void insert_or_assign(std::string_view path, Value value) {
    const_iterator at = lower_bound(path);
    if (at != end() && at->first == path) {
      entries_[static_cast<std::size_t>(at - begin())].second = std::move(value);
      return;
    }
    entries_.emplace(at, text_.keep(path), std::move(value));
  }
  std::size_t erase(std::string_view path) {
    const_iterator found = find(path);
    if (found == end()) {
      return 0;
    }
    entries_.erase(found);
    return 1;
  }
  const_iterator erase(const_iterator at) { return entries_.erase(at); }
  void clear() {
    entries_.clear();
    text_.clear();
    shared_.clear();
  }

  // Takes the text of every path that `other` holds too from `other`, which then holds it for
  // both (shared, so that either may go first), and keeps only the text of the rest: two sides
  // of one folder, whose paths are mostly the same, hold them once.
  template <typename OtherValue>
  void share_paths_with(PathMap<OtherValue>& other) {
    // Every text that `other`'s keys show is then in a store both keep.
    if (!other.text_.empty()) {
      other.shared_.push_back(std::make_shared<const TextStore>(std::move(other.text_)));
      other.text_ = TextStore();
    }
    TextStore own;
    auto there = other.begin();
    for (value_type& entry : entries_) {
      while (there != other.end() && there->first < entry.first) {
        ++there;
      }
      entry.first = there != other.end() && there->first == entry.first ? there->first
                                                                        : own.keep(entry.first);
    }
    text_ = std::move(own);
    shared_ = other.shared_;
  }

  // Moves every entry at or below `old_path` to the same place below `new_path`, each replacing
  // an entry already at its new path, in time linear in the map.
  void rebase(std::string_view old_path, std::string_view new_path) {
    const std::string below = std::string(old_path) + '/';
    std::vector<value_type> moved;
    const const_iterator self = find(old_path);
    const bool has_self = self != end();
    if (has_self) {
      moved.push_back(*self);
    }
    const const_iterator first_below = lower_bound(below);
    const_iterator last_below = first_below;
    while (last_below != end() && last_below->first.starts_with(below)) {
      moved.push_back(*last_below);
      ++last_below;
    }
    if (moved.empty()) {
      return;
    }
    // Paths such as "old b" or "old.txt" lie between the old path and what is below it; they
    // stay where they are.
    entries_.erase(first_below, last_below);
    if (has_self) {
      entries_.erase(self);
    }
    for (value_type& entry : moved) {
      std::string key(new_path);
      key.append(entry.first.substr(old_path.size()));
      if (const const_iterator taken = find(key); taken != end()) {
        entries_.erase(taken);
      }
      entry.first = text_.keep(key);
    }
    // Under the new prefix the moved entries keep their order among themselves; one merge puts
    // them in place.
    const auto middle = static_cast<std::ptrdiff_t>(entries_.size());
    entries_.insert(entries_.end(), std::make_move_iterator(moved.begin()),
                    std::make_move_iterator(moved.end()));
    std::inplace_merge(entries_.begin(), entries_.begin() + middle, entries_.end(), by_path);
  }

  bool operator==(const PathMap& other) const { return entries_ == other.entries_; }

 private:
  static bool by_path(const value_type& a, const value_type& b) { return a.first < b.first; }

  template <typename>
  friend class PathMap;

  std::vector<value_type> entries_;
  TextStore text_;
  // Text that keys show besides `text_`: this map's own given up for sharing, and another's,
  // each kept as long as any map shows it.
  std::vector<std::shared_ptr<const TextStore>> shared_;
};

}  // namespace vandu
