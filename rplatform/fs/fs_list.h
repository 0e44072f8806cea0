// FsList: the file-system layer's intrusive doubly linked list. Items carry their own link, so putting an
// item in a list or moving it within one allocates nothing. An item is in at most one list per link.
#pragma once

#include <cstddef>

namespace oru {

template <class T>
struct FsLink {
  FsLink* prev = nullptr;
  FsLink* next = nullptr;
  T* owner = nullptr;
  bool Linked() const { return prev != nullptr; }
};

template <class T, FsLink<T> T::*Link>
class FsList {
 public:
  FsList() { head_.prev = head_.next = &head_; }
  FsList(const FsList&) = delete;
  FsList& operator=(const FsList&) = delete;

  bool Empty() const { return head_.next == &head_; }
  T* Front() const { return Empty() ? nullptr : head_.next->owner; }
  T* Back() const { return Empty() ? nullptr : head_.prev->owner; }
  // The item after / before `item`, null at the end.
  T* Next(const T* item) const {
    const FsLink<T>* n = (item->*Link).next;
    return n == &head_ ? nullptr : n->owner;
  }
  T* Prev(const T* item) const {
    const FsLink<T>* p = (item->*Link).prev;
    return p == &head_ ? nullptr : p->owner;
  }
  size_t Count() const {
    size_t n = 0;
    for (const FsLink<T>* l = head_.next; l != &head_; l = l->next) ++n;
    return n;
  }

  void PushFront(T* item) { InsertAfter(&head_, item); }
  void PushBack(T* item) { InsertAfter(head_.prev, item); }
  // Puts `item` before `position` (null: at the end).
  void InsertBefore(T* position, T* item) { InsertAfter(position ? (position->*Link).prev : head_.prev, item); }
  void Remove(T* item) {
    FsLink<T>& link = item->*Link;
    if (!link.Linked()) return;
    link.prev->next = link.next;
    link.next->prev = link.prev;
    link.prev = link.next = nullptr;
  }
  void MoveToFront(T* item) {
    Remove(item);
    PushFront(item);
  }

 private:
  void InsertAfter(FsLink<T>* at, T* item) {
    FsLink<T>& link = item->*Link;
    link.owner = item;
    link.prev = at;
    link.next = at->next;
    at->next->prev = &link;
    at->next = &link;
  }

  FsLink<T> head_;
};

}  // namespace oru
