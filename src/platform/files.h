// Files by UTF-8 path on every system: Windows opens them by their wide
// name, so a Korean path works whatever the code page. What fails is a
// value with the system's reason, never an exception.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vpos::platform {

// The path a UTF-8 name stands for, and back.
std::filesystem::path PathOf(std::string_view utf8);
std::string Utf8Of(const std::filesystem::path &path);

// The whole file; nullopt with *error "cannot read PATH: reason".
std::optional<std::string> ReadFile(const std::string &path, std::string *error);
// A stream read to its end (standard input, a pipe).
std::optional<std::string> ReadAll(std::FILE *stream, const std::string &name, std::string *error);

// A file written whole or not at all: Open makes a new file beside `path`
// (so a folder that cannot be written is known before anything else is
// done), Commit writes the bytes, flushes them to disk and renames the new
// file over `path`. A reader sees the old file or the new one, never half
// of either; without Commit the new file is removed.
class AtomicFile {
  public:
    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    bool Open(const std::string &path, std::string *error);
    bool Commit(std::string_view bytes, std::string *error);

  private:
    void Discard();

    std::string path_;
    std::filesystem::path temporary_;
    std::intptr_t handle_ = -1;  // a descriptor, or a HANDLE
};

// The same in one step.
bool WriteFileAtomically(const std::string &path, std::string_view bytes, std::string *error);

// fopen by UTF-8 name, not inherited by child programs; null with *error.
std::FILE *OpenFile(const std::string &path, const char *mode, std::string *error);

// True when both name one existing file, however spelt or linked.
bool SameFile(const std::string &first, const std::string &second);
bool FileExists(const std::string &path);

// The folder of the running program's own file, links resolved.
std::string ExecutableFolder();

}  // namespace vpos::platform
