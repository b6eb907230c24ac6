// The link operations of the write path's doubly linked lists (a file's
// in-flight and flush lists, a client's idle list and its queue of
// deferred modification times): `Prev` and `Next` name the node's link
// members, `head` and `tail` the list's ends. The caller holds whatever
// lock guards the list.
#pragma once

namespace tyrn::fs {

// Puts `node` after `after` (at the head when `after` is null).
template <class T, T* T::*Prev, T* T::*Next>
void LinkAfter(T* node, T* after, T** head, T** tail) {
  node->*Prev = after;
  node->*Next = after != nullptr ? after->*Next : *head;
  if (node->*Next != nullptr) {
    (node->*Next)->*Prev = node;
  } else {
    *tail = node;
  }
  if (after != nullptr) {
    after->*Next = node;
  } else {
    *head = node;
  }
}

// Takes `node` out and clears its links.
template <class T, T* T::*Prev, T* T::*Next>
void Unlink(T* node, T** head, T** tail) {
  if (node->*Prev != nullptr) {
    (node->*Prev)->*Next = node->*Next;
  } else {
    *head = node->*Next;
  }
  if (node->*Next != nullptr) {
    (node->*Next)->*Prev = node->*Prev;
  } else {
    *tail = node->*Prev;
  }
  node->*Prev = node->*Next = nullptr;
}

}  // namespace tyrn::fs
