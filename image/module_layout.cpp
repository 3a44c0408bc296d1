#include "image/module_layout.h"

namespace {

TModuleLayout layout;

}  // namespace

TModuleLayout& module_layout() {
    return layout;
}

void module_layout_reset() {
    layout = TModuleLayout{};
}
