// Shared libraries loaded at run time by path, with their names resolved.
//
// Contract:
// - open() loads the library (dlopen, names resolved at once, symbols kept local); a path
//   without "/" is searched by the system's rules. On failure it returns false and error() says
//   why. A library stays loaded for the life of the object (closed by the destructor or close()).
// - symbol() returns the address of a name, or nullptr when it is missing or nothing is loaded.
//   function<F>() does the same typed as a function pointer.
// - Move-only.
#pragma once

#include <string>

class TSharedLibrary {
public:
    TSharedLibrary() = default;
    ~TSharedLibrary();
    TSharedLibrary(TSharedLibrary&& other) noexcept;
    TSharedLibrary& operator=(TSharedLibrary&& other) noexcept;
    TSharedLibrary(const TSharedLibrary&) = delete;
    TSharedLibrary& operator=(const TSharedLibrary&) = delete;

    bool open(const std::string& path);
    void close();
    bool is_open() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }

    void* symbol(const std::string& name) const;
    template <typename F>
    F function(const std::string& name) const {
        return reinterpret_cast<F>(symbol(name));
    }

private:
    void* handle_ = nullptr;
    std::string error_;
};
