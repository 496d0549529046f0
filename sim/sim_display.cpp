/*
 * Keeps one process-wide display link, built on the first call.
 */
#include "sim/sim_display.h"

SimDisplayLink &SimDisplay() {
  static SimDisplayLink link;
  return link;
}
