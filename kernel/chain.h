// Helpers for `next`-linked chains of kernel records (objects, polygons, vertices,
// curves, surfaces, attribute nodes). Chains end at null; walkers of ChainLast and
// ChainLength also stop when they come back to the first element (rings).
#pragma once

// Reverses a null-terminated chain; returns the new first element.
template <class T> T *ChainReverse(T *first) {
  T *prev = nullptr;
  while (first) {
    T *next = first->next;
    first->next = prev;
    prev = first;
    first = next;
  }
  return prev;
}

// The last element of a null-terminated chain or ring; null for an empty chain.
template <class T> T *ChainLast(T *first) {
  if (!first) return nullptr;
  T *p = first;
  while (p->next && p->next != first) p = p->next;
  return p;
}

template <class T> int ChainLength(const T *first) {
  int n = 0;
  for (const T *p = first; p; p = p->next) {
    ++n;
    if (p->next == first) break;
  }
  return n;
}

// Appends chain b after the last element of chain a (a ring is opened); returns the
// combined chain's first element.
template <class T> T *ChainAppend(T *a, T *b) {
  if (!a) return b;
  ChainLast(a)->next = b;
  return a;
}

// The element before `element`: null when absent or when it is the first element of a
// null-terminated chain (in a ring the first one follows the last).
template <class T> T *ChainPrev(T *first, const T *element) {
  for (T *p = first; p; p = p->next) {
    if (p->next == element) return p;
    if (p->next == first) break;
  }
  return nullptr;
}
