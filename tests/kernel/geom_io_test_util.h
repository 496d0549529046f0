// Helpers of the geometry file tests: reading text held in memory, writing objects to a
// string, and owning the chains the readers return.
#pragma once

#include "kernel/geom_object.h"
#include "kernel/text_reader.h"
#include "kernel/text_writer.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace kerfo_test {

struct ChainDeleter {
  void operator()(GeomObject *first) const { FreeObjectChain(first); }
};
// Owns a chain of objects.
using Chain = std::unique_ptr<GeomObject, ChainDeleter>;

// The finished result of reading text.
inline Chain ReadText(const std::string &text) { return Chain(ReadTextData(text.data(), text.size())); }

// Every object of the chain written with the text writer.
inline std::string WriteText(const GeomObject *first) {
  char *data = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&data, &size);
  for (const GeomObject *o = first; o; o = o->next) WriteObjectToFile(f, o);
  fclose(f);
  std::string text(data, size);
  free(data);
  return text;
}

inline int ChainCount(const GeomObject *first) {
  int n = 0;
  for (; first; first = first->next) ++n;
  return n;
}

} // namespace kerfo_test
