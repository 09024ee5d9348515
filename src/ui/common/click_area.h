#pragma once

#include <functional>

class QWidget;

namespace anvilo {

// Makes `area` one clickable surface, as a line of a list or the head of a
// section: a left press on it and its release inside it call `onClick`; both
// events stay with the area, so its labels do not start a text selection. The
// handler lives as long as the area.
void makeClickable(QWidget* area, std::function<void()> onClick);

}  // namespace anvilo
