// Whole-file helpers shared by the programs: committing a file to disk, and replacing a
// file atomically (map files, newspapers) so that a reader sees the old file or the new
// one, never half of each.
#pragma once

#include <cstddef>
#include <string>

// Forces the data of an open file to disk (fdatasync). Returns false with errno set.
bool vel_commit(int fd);

// A file being written under a temporary name in the directory of its final name.
//   atomic_open  creates "<final>.tmp<pid>.<n>" with mode 0660 (under the umask);
//   atomic_write writes all bytes (retrying short writes);
//   atomic_commit commits the data, closes it and renames it over the final name;
//   atomic_discard closes and removes the temporary file (also done by the destructor
//   when neither commit nor discard ran).
// Every call returns false with errno set on failure; after a failed commit the
// temporary file is removed and the final name is untouched.
struct atomic_file {
  int fd = -1;
  std::string final_path;  // host path of the file being replaced
  std::string temp_path;
  atomic_file() = default;
  atomic_file(const atomic_file&) = delete;
  atomic_file& operator=(const atomic_file&) = delete;
  ~atomic_file();
};
bool atomic_open(atomic_file& af, const std::string& host_path);
bool atomic_write(atomic_file& af, const void* data, size_t n);
bool atomic_commit(atomic_file& af);
void atomic_discard(atomic_file& af);
