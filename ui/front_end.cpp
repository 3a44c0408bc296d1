// The front-end interface's defaults for what only a window shows.
#include "ui/front_end.h"

#include "ui/update_window.h"

std::unique_ptr<TUpdateWindow> TFrontEnd::make_update_window() {
    return nullptr;
}
