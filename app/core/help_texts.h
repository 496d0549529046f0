// Tool tips of the tool bar and the three dialogs, one table keyed by control id
// (app/core/control_ids.h), so every place that shows a control shares one text.
// Texts are UTF-8; a line feed breaks the tool tip.
#pragma once

#include <span>

struct HelpTextEntry {
  int id;
  const char *text;
};

// The text of a control, or null when it has none (the dialogs' OK and Save buttons,
// for instance): such a control simply gets no tool tip.
const char *HelpText(int id);

// The whole table, in id order.
std::span<const HelpTextEntry> HelpTexts();
