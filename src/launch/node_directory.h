// A private directory for one run of the door: the node's TDLDOOR.DAn and TIDAL.CFn built
// from the package's drop file, and links to the door's shared files. Nodes that run at once
// each have their own, whatever node numbers the BBS gives; it is removed when the door ends.
#pragma once

#include <string>

#include "host/drop_file.h"
#include "host/host_records.h"

namespace launch {

class NodeDirectory {
 public:
  NodeDirectory() = default;
  ~NodeDirectory() { remove(); }
  NodeDirectory(const NodeDirectory&) = delete;
  NodeDirectory& operator=(const NodeDirectory&) = delete;

  // Makes the directory under `parent` (the kit takes at most 79 characters of it; a parent
  // too long for that falls back to /tmp), links every entry of `shared_dir` into it except
  // node records of its own, and writes the records for `node_digit`. A TIDAL.CF<digit> in
  // `shared_dir` is the base of the node's configuration, so the sysop's settings stay.
  bool create(const std::string& parent, const std::string& shared_dir, const host::DropFile& drop,
              const host::RecordOptions& options, int node_digit, std::string& error);
  // The whole directory and what is in it; links only, never what they point to.
  void remove();

  const std::string& path() const { return path_; }  // ends without '/'
  std::string door_file() const;

 private:
  std::string path_;
  int digit_ = 1;
};

// Whether a base name is one of the kit's node records (TDLDOOR.DAx, TIDAL.CFx, any case).
bool is_node_record_name(const std::string& name);

// Removes the node directories under `parent` that belong to the user and to launchers that
// no longer run (killed before they could remove their own).
void remove_abandoned_node_directories(const std::string& parent);

}  // namespace launch
