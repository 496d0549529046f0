/*
 * Returns the generated header's version, revision and date texts and joins them into one line; an
 * empty revision drops the parenthesized part.
 */
#include "app/core/build_info.h"

#include "kerfo_build_info.h"

const char *KerfoVersion() { return KERFO_VERSION_TEXT; }
const char *KerfoRevision() { return KERFO_REVISION_TEXT; }
const char *KerfoSourceDate() { return KERFO_SOURCE_DATE_TEXT; }

std::string KerfoVersionLine() {
  std::string line = KerfoVersion();
  if (*KerfoRevision()) line += std::string(" (") + KerfoRevision() + ")";
  return line + ", " + KerfoSourceDate();
}
