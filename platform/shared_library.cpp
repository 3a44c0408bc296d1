/*
 * Owns one dlopen handle alone: open replaces any library already loaded, close and the destructor
 * release it, and a move hands the handle over and leaves the source empty, so only one object
 * ever calls dlclose on it.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

#include <utility>

TSharedLibrary::~TSharedLibrary() {
    close();
}

TSharedLibrary::TSharedLibrary(TSharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}

TSharedLibrary& TSharedLibrary::operator=(TSharedLibrary&& other) noexcept {
    // Without this guard a self-move would close the library the object is meant to keep.
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        error_ = std::move(other.error_);
    }
    return *this;
}

bool TSharedLibrary::open(const std::string& path) {
    close();
    error_.clear();
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        // The dlerror text is copied at once, since a later dl call may replace it.
        const char* why = ::dlerror();
        error_ = why != nullptr ? why : "cannot load " + path;
        return false;
    }
    return true;
}

void TSharedLibrary::close() {
    if (handle_ != nullptr) {
        ::dlclose(handle_);
        handle_ = nullptr;
    }
}

void* TSharedLibrary::symbol(const std::string& name) const {
    if (handle_ == nullptr) {
        return nullptr;
    }
    return ::dlsym(handle_, name.c_str());
}
