// Writing an installation: the directories, the base map, the track file with its three
// indexes, the reference table and the game file with its master record.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "gamedb/filesets.h"
#include "gamedb/gamedb.h"
#include "gamedb/map.h"
#include "platform/dosname.h"
#include "store/sysio.h"
#include "tools/world.h"

namespace {

// Each kind of stat failure counts as absent, not just a missing file, so a path that cannot be
// examined is not listed for replacement.
bool exists(const std::string& path) {
  struct stat st;
  return sys_stat(path.c_str(), &st) == 0;
}

// Creates root and the directory dosname below it (components matched ignoring case, as
// the programs will look them up); host receives its path.
bool make_dirs(const std::string& root, const std::string& dosname, std::string& host,
               std::string& error) {
  std::string path = root;
  if (!path.empty() && path.back() == '/') path.pop_back();
  // root itself, component by component
  std::string built;
  size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    built = "/";
    i = 1;
  }
  // With root "/srv//game", built starts as "/" and grows to "/srv" and then "/srv/game"; the
  // empty part between the two slashes is skipped.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (!part.empty()) {
      built += (built.empty() || built.back() == '/' ? "" : "/") + part;
      // EEXIST passes because world_install calls this three times under the same root and may be
      // run again over an older tree.
      if (sys_mkdir(built.c_str(), 0770) != 0 && errno != EEXIST) {
        error = built + ": " + std::strerror(errno);
        return false;
      }
    }
    i = j + 1;
  }
  std::string rel;
  size_t k = 0;
  // For "VEL\DATA" the passes resolve "VEL" and then "VEL\DATA". The parent is created before the
  // longer name is resolved, and host ends up as the deepest directory.
  while (k <= dosname.size()) {
    size_t j = dosname.find_first_of("\\/", k);
    if (j == std::string::npos) j = dosname.size();
    rel += (rel.empty() ? "" : "\\") + dosname.substr(k, j - k);
    std::string h;
    if (!dos_resolve((path.empty() ? std::string(".") : path) + "/" + rel, h, error)) return false;
    if (sys_mkdir(h.c_str(), 0770) != 0 && errno != EEXIST) {
      error = h + ": " + std::strerror(errno);
      return false;
    }
    host = h;
    k = j + 1;
  }
  return true;
}

bool host_of(const std::string& dosname, std::string& host, std::string& error) {
  return dos_resolve(dosname, host, error);
}

// Names in VEL/DATA that belong to the game database (removed by a forced rebuild):
// MAPnn.dat, Newsnn.txt.
bool is_game_file(const std::string& name) {
  std::string n;
  // The cast to unsigned char matters: tolower is undefined for negative char values, which bytes
  // above 127 can give.
  for (char c : name) n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto digits = [&](size_t at) {
    return n.size() > at + 1 && std::isdigit(static_cast<unsigned char>(n[at])) &&
           std::isdigit(static_cast<unsigned char>(n[at + 1]));
  };
  // The exact length does the anchoring: 3 letters, 2 digits and 4 for the extension make 9.
  // "MAP07.DAT" matches, while "map7.dat" and "map007.dat" do not.
  if (n.size() == 9 && n.compare(0, 3, "map") == 0 && digits(3) && n.compare(5, 4, ".dat") == 0) return true;
  if (n.size() == 10 && n.compare(0, 4, "news") == 0 && digits(4) && n.compare(6, 4, ".txt") == 0) return true;
  return false;
}

bool write_base_map(const std::string& host, const world_layout& lay, std::string& error) {
  // The whole map is built in memory, zero-filled at first, and written with one call. Rows count
  // from 1, so row 3 starts at byte 2 * RECFORMSIZE.
  std::vector<uint8_t> buf(MAPFILESIZE);
  for (int r = 1; r <= MAPROWS; r++) {
    LINARRAY row;
    for (int c = 1; c <= MAPCOLS; c++) row[c] = world_cell_code(lay, c, r);
    encode_row(row, buf.data() + (r - 1) * RECFORMSIZE);
  }
  int fd = sys_open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
  if (fd < 0) {
    error = host + ": " + std::strerror(errno);
    return false;
  }
  // A short count is a failure too. The message is built before sys_close, which could change
  // errno.
  if (sys_write(fd, buf.data(), buf.size()) != static_cast<ssize_t>(buf.size())) {
    error = host + ": " + std::strerror(errno);
    sys_close(fd);
    return false;
  }
  // Some file systems report a delayed write error only at close, so success is not returned until
  // this has passed.
  if (sys_close(fd) != 0) {
    error = host + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Makes the set's data file and indexes afresh in GDB's handles, as the table gives them.
bool make_set(const fileset& s, std::string& error) {
  std::string h;
  if (!host_of(GDB.*(s.name), h, error)) return false;
  std::string ixhost[3];
  // All names are resolved before anything is created, so one that fails to resolve leaves no
  // partly made set. ixhost has room for three indexes, which bounds nindex.
  for (int i = 0; i < s.nindex; i++)
    if (!host_of(GDB.*(s.ix[i].name), ixhost[i], error)) return false;
  // The outcome comes back in the shared KS.OK, so it must be tested before another store call. On
  // success the handles stay open for the caller to fill and then pass to close_set.
  MAKEFILE(GDB.*(s.handle), h.c_str(), s.recsize);
  if (!KS.OK) {
    error = h + ": cannot be created";
    return false;
  }
  for (int i = 0; i < s.nindex; i++)
    MAKEINDEX(GDB.*(s.ix[i].handle), ixhost[i].c_str(), s.ix[i].keylen, s.ix[i].dupflag);
  return true;
}

}  // namespace

// Expects a layout already filled by world_lay. It works through the global GDB handles, one set
// at a time, and returns false with error set at the first failure.
bool world_install(const std::string& root, const world_sources& w, const world_layout& lay,
                   bool force, std::string& error) {
  std::string datadir, dummy;
  if (!make_dirs(root, "VEL\\DATA", datadir, error) || !make_dirs(root, "VEL\\Help", dummy, error) ||
      !make_dirs(root, "VEL\\Menu", dummy, error)) {
    return false;
  }
  store_reset();
  // Must come before the lines below, which take file names and handles from GDB.
  gamedb_init(vel_program::VELGAME, root);
  std::string mapname = base_map_name(GDB.GAMEFILEPATH);
  // Everything found is collected before anything is deleted, so a refusal without force leaves
  // the old files untouched. The same list then drives the removal.
  std::vector<std::string> present;
  for (const fileset& set : FILESETS) {
    std::string h;
    if (!host_of(GDB.*(set.name), h, error)) return false;
    if (exists(h)) present.push_back(h);
    for (int i = 0; i < set.nindex; i++) {
      if (!host_of(GDB.*(set.ix[i].name), h, error)) return false;
      if (exists(h)) present.push_back(h);
    }
  }
  std::string maphost;
  if (!host_of(mapname, maphost, error)) return false;
  if (exists(maphost)) present.push_back(maphost);
  std::vector<std::string> names;
  (void)sys_list_dir(datadir.c_str(), names);  // what could be read of it
  for (const std::string& name : names)
    if (is_game_file(name)) present.push_back(datadir + "/" + name);
  if (!present.empty() && !force) {
    error = "an installation exists under " + root + " (" + present[0] +
            "); --force replaces it and its games";
    return false;
  }
  for (const std::string& p : present) {
    // ENOENT passes, so a path listed twice, or gone since the scan, does not stop the rebuild.
    if (sys_unlink(p.c_str()) != 0 && errno != ENOENT) {
      error = p + ": " + std::strerror(errno);
      return false;
    }
  }

  // Track.dat and its three indexes
  const fileset& track = fileset_of(fileset_id::TRACK);
  if (!make_set(track, error)) return false;
  // A cell can have several records, told apart by a sequence number in the key. A city with three
  // railroads has 4 entries, two to a record, giving sequences 1 and 2; a repeated key ends the
  // installation.
  for (const TRACKREC& t : world_track_records(lay)) {
    if (!ADDTRACK(GDB.TRACKFILE, GDB.TRACKXYINDEX, GDB.TRACKRR1INDEX, GDB.TRACKRR2INDEX, t)) {
      error = "track cell " + key_text(to_key(t.TRACKGXY)) + " given twice";
      return false;
    }
  }
  close_set(track);

  // Table.dat and Table.IX
  const fileset& table = fileset_of(fileset_id::TABLE);
  if (!make_set(table, error)) return false;
  for (const TABLEREC& t : world_table_records(w)) {
    int32_t recno = 0;
    // The record goes in first because the index entry needs the record number that add_rec hands
    // back in recno.
    add_rec(GDB.TABLEFILE, recno, t);
    TAKEYSTR k = to_key(t.CODE);
    ADDKEY(GDB.TABLEINDEX, recno, k);
  }
  close_set(table);

  // Game.dat and Game.IX: the master record, so that the first caller opens game 1
  const fileset& game = fileset_of(fileset_id::GAME);
  if (!make_set(game, error)) return false;
  add_with_key(GDB.GAMEFILE, GDB.GAMEINDEX, master_record(0, MAXPLAYERS), master_key());
  close_set(game);

  // The base map comes last, so a run that fails earlier does not write one.
  return write_base_map(maphost, lay, error);
}
