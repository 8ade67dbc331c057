// Works around faults of the toolkit's accessibility objects that show only
// while an assistive technology (or a test reading the menu bar) is
// connected.
#pragma once

namespace velmora::shell {

// Must run after gtk_init and before the first window is made: subclasses
// copy the patched class methods when they are first used.
void guard_accessibles();

}  // namespace velmora::shell
