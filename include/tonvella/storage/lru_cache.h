/*
 * Pairs a list in order of use with a map from each key to its list node, so that look-ups, moves
 * to the front and evictions need no search through the list. Every change must keep the two in
 * step: one node for each key.
 */
#pragma once

#include <list>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace tonvella::storage {

/// Keeps the most recently used values, up to a capacity. Not synchronised.
template <class Key, class Value>
class LruCache {
 public:
  explicit LruCache(std::size_t capacity) : capacity(capacity) {}

  bool contains(const Key& key) const { return positions.contains(key); }

  void put(const Key& key, Value value) {
    remove(key);
    entries.emplace_front(key, std::move(value));
    positions[key] = entries.begin();
    // With room for two, putting a and b, getting a and putting c leaves c, a, b, so b goes. With
    // a capacity of zero, the new entry itself goes at once.
    if (entries.size() > capacity) remove(entries.back().first);
  }

  /// Counts as a use.
  const Value& get(const Key& key) {
    const auto position = positions.find(key);
    if (position == positions.end()) throw std::range_error("There is no such key in cache");
    // Splicing relinks the node without copying it, so the iterators in the map stay valid.
    entries.splice(entries.begin(), entries, position->second);
    return entries.front().second;
  }

  void remove(const Key& key) {
    // The key may be the one inside the entry, as when `put` evicts, so it is read before the
    // erase destroys it.
    if (const auto position = positions.extract(key)) entries.erase(position.mapped());
  }

 private:
  using Entries = std::list<std::pair<Key, Value>>;

  const std::size_t capacity;
  Entries entries;  ///< most recently used first
  std::unordered_map<Key, typename Entries::iterator> positions;
};

}  // namespace tonvella::storage
