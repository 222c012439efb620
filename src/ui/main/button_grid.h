// How a row of equal button cells wraps when the window is too narrow for
// it: as many cells to a row as the width holds (at least one), in their
// order, so that no label is ever cut.
#pragma once

#include <algorithm>

namespace pellix {

struct ButtonGridShape {
    int columns = 1;
    int rows = 0;
};

// `count` cells of `cell_width` pixels with `gap` pixels between two cells
// of a row, laid out in `width` pixels; a negative width holds them all in
// one row.
inline ButtonGridShape button_grid_shape(int count, int cell_width, int gap, int width) {
    if (count <= 0) return {1, 0};
    int columns = count;
    if (width >= 0) columns = std::clamp((width + gap) / std::max(1, cell_width + gap), 1, count);
    return {columns, (count + columns - 1) / columns};
}

}  // namespace pellix
