// Whole-file helpers shared by the programs: committing a file to disk, and replacing a
// file atomically (map files, newspapers).
#pragma once

#include <cstddef>
#include <string>

// Forces the data of an open file to disk (fdatasync). Returns false with errno set.
bool vel_commit(int fd);

// A file replaced whole (maps, newspapers): its new content is gathered in memory and
// written at commit under a temporary name "<final>.tmp<pid>.<n>" (mode 0660 under the
// umask) in the directory of its final name, committed, and renamed over the final name.
// Inside a journaled critical region (store/journal.h) the commit waits for the region's
// end and is undone with it; a reader sees the old file or the new one, never half of each.
//   atomic_open  starts a new content for the host path (the directory must exist);
//   atomic_write appends bytes;
//   atomic_commit replaces the file with them;
//   atomic_discard drops them (also done by the destructor when neither commit nor
//   discard ran).
// Every call returns false with errno set on failure; after a failed commit the final name
// is untouched and no temporary file is left.
struct atomic_file {
  bool open = false;
  std::string final_path;  // host path of the file being replaced
  std::string content;
  atomic_file() = default;
  atomic_file(const atomic_file&) = delete;
  atomic_file& operator=(const atomic_file&) = delete;
  ~atomic_file();
};
bool atomic_open(atomic_file& af, const std::string& host_path);
bool atomic_write(atomic_file& af, const void* data, size_t n);
bool atomic_commit(atomic_file& af);
void atomic_discard(atomic_file& af);
