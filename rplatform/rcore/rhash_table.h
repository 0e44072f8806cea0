// RHashTable: the runtime's chained hash table of 32-bit keys and values. Every chain is kept sorted by the
// compare function and a key occurs at most once. The table doubles its buckets when it holds more than
// three nodes per bucket on average and never shrinks.
//
// Nodes own neither key nor value: the owner keeps a text key alive as long as its node exists. A broken
// invariant (duplicate insert, failed allocation) is reported through AssertFailed and the operation fails.
// No locking: the owner guards the table.
#pragma once

#include <cstdint>
#include <new>

#include "rplatform/rcore/rt_list.h"

namespace oru {

// Text keys: h = h * 65599 + c over the bytes taken as signed values; compare is strcmp order.
uint32_t TextKeyHash(const char* key);
int32_t TextKeyCompare(const char* a, const char* b);
// Number keys: key * 65599; compare is unsigned, giving -1, 0 or 1.
uint32_t NumberKeyHash(uint32_t key);
int32_t NumberKeyCompare(uint32_t a, uint32_t b);

template <class K, class V>
class RHashTable {
 public:
  using HashFunction = uint32_t (*)(K);
  using CompareFunction = int32_t (*)(K, K);

  static constexpr int32_t kInitialBuckets = 8;

  // Both functions must be given.
  RHashTable(HashFunction hash, CompareFunction compare)
      : hash_(hash), compare_(compare), buckets_(kInitialBuckets, true) {
    if (!hash_ || !compare_) AssertFailed(__FILE__, __LINE__, kRuntimeAssertTag);
    if (buckets_.Extend(kInitialBuckets)) {
      for (int32_t i = 0; i < kInitialBuckets; ++i) buckets_[i] = nullptr;
    }
  }
  ~RHashTable() { Clear(); }
  RHashTable(const RHashTable&) = delete;
  RHashTable& operator=(const RHashTable&) = delete;

  uint32_t Entries() const { return entries_; }
  int32_t BucketCount() const { return buckets_.Count(); }

  // The value of `key`'s node, with *found = true. When absent and `create` is set, links a new node
  // (value 0) into its sorted place and returns its value with *found = false; otherwise returns null.
  V* Find(K key, bool create, bool* found = nullptr) {
    if (found) *found = false;
    if (!Usable()) return nullptr;
    const int32_t bucket = static_cast<int32_t>(hash_(key) % static_cast<uint32_t>(BucketCount()));
    Node* head = buckets_[bucket];
    if (!head || compare_(key, head->key) < 0) {
      if (!create) return nullptr;
      Node* node = NewNode(key, head);
      if (!node) return nullptr;
      buckets_[bucket] = node;
      return Linked(node);
    }
    Node* walked = head;
    int32_t last = compare_(head->key, key);
    while (last < 0 && walked->next && compare_(walked->next->key, key) <= 0) {
      walked = walked->next;
      last = compare_(walked->key, key);
    }
    if (last == 0) {
      if (found) *found = true;
      return &walked->value;
    }
    if (!create) return nullptr;
    if (last > 0 || (walked->next && compare_(walked->next->key, key) <= 0)) {
      AssertFailed(__FILE__, __LINE__, kRuntimeAssertTag);
      return nullptr;
    }
    Node* node = NewNode(key, walked->next);
    if (!node) return nullptr;
    walked->next = node;
    return Linked(node);
  }

  // Adds a node for a key that must not be present yet.
  bool Insert(K key, V value) {
    bool found = false;
    V* slot = Find(key, true, &found);
    if (!slot) return false;
    if (found) {
      AssertFailed(__FILE__, __LINE__, kRuntimeAssertTag);
      return false;
    }
    *slot = value;
    return true;
  }

  // Unlinks and frees `key`'s node; false when there is none.
  bool Remove(K key) {
    if (!Usable()) return false;
    const int32_t bucket = static_cast<int32_t>(hash_(key) % static_cast<uint32_t>(BucketCount()));
    Node* head = buckets_[bucket];
    if (!head) return false;
    Node* gone = nullptr;
    if (compare_(head->key, key) == 0) {
      gone = head;
      buckets_[bucket] = head->next;
    } else {
      Node* walked = head;
      while (walked->next && compare_(walked->next->key, key) < 0) walked = walked->next;
      if (!walked->next || compare_(walked->next->key, key) != 0) return false;
      gone = walked->next;
      walked->next = gone->next;
    }
    delete gone;
    --entries_;
    return true;
  }

  // Frees every node; the bucket count stays.
  void Clear() {
    for (int32_t i = 0; i < buckets_.Count(); ++i) {
      Node* node = buckets_[i];
      while (node) {
        Node* next = node->next;
        delete node;
        node = next;
      }
      buckets_[i] = nullptr;
    }
    entries_ = 0;
  }

  // Appends every key to the empty `keys`, bucket by bucket and in chain order.
  bool CollectKeys(RTList<K>& keys) const {
    if (keys.Count() != 0) {
      AssertFailed(__FILE__, __LINE__, kRuntimeAssertTag);
      return false;
    }
    for (int32_t i = 0; i < buckets_.Count(); ++i) {
      for (const Node* node = buckets_[i]; node; node = node->next) {
        if (!keys.Append(node->key)) return false;
      }
    }
    return true;
  }

 private:
  struct Node {
    K key;
    V value;
    Node* next;
  };

  bool Usable() const { return hash_ && compare_ && buckets_.Count() > 0; }

  Node* NewNode(K key, Node* next) {
    Node* node = new (std::nothrow) Node{key, V{}, next};
    if (!node) AssertFailed(__FILE__, __LINE__, kRuntimeAssertTag);
    return node;
  }

  V* Linked(Node* node) {
    ++entries_;
    if (entries_ > 3u * static_cast<uint32_t>(BucketCount())) Rehash();
    return &node->value;
  }

  // Doubles the buckets: the nodes of chain i whose hash now falls in bucket i + n move, in order, to it.
  void Rehash() {
    const int32_t n = BucketCount();
    if (n > INT32_MAX / 2 || !buckets_.Extend(n)) return;
    const uint32_t doubled = 2u * static_cast<uint32_t>(n);
    for (int32_t i = 0; i < n; ++i) {
      buckets_[i + n] = nullptr;
      Node** keep = &buckets_[i];
      Node** moved_tail = &buckets_[i + n];
      while (Node* node = *keep) {
        if (hash_(node->key) % doubled == static_cast<uint32_t>(i)) {
          keep = &node->next;
        } else {
          *keep = node->next;
          node->next = nullptr;
          *moved_tail = node;
          moved_tail = &node->next;
        }
      }
    }
  }

  HashFunction hash_;
  CompareFunction compare_;
  RTList<Node*> buckets_;
  uint32_t entries_ = 0;
};

}  // namespace oru
