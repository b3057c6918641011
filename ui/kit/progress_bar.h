// A thin bar filled in the strong accent to a fraction of the available width, over the field
// colour: a pass's progress, the storage used of the plan.
#pragma once

namespace vandu::ui::kit {

inline constexpr float kProgressBarHeight = 6;

// `fraction` is clamped to 0..1.
void progress_bar(float fraction, float height = kProgressBarHeight);

}  // namespace vandu::ui::kit
