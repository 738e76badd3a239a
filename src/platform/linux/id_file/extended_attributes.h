#pragma once
// The extended attributes of the file a new one replaces, its access ACL
// (system.posix_acl_access) among them, carried to the new file before it
// takes the old one's place: no one the old file let in is shut out, and
// no one it shut out is let in.

#include <string>
#include <vector>

struct ExtendedAttribute {
  std::string name;
  std::string value;
};

struct ExtendedAttributes {
  std::vector<ExtendedAttribute> all;
  // Whether they hold an access ACL, which then gives the file its mode.
  bool HasAccessAcl() const;
};

// 0, or the errno of the attribute (named) that could not be read or given.
struct AttributeFailure {
  int error = 0;
  std::string attribute;
};

// Reads every extended attribute of the name in the open folder, without
// following a link there, that the effective user can see. A file system
// without extended attributes has none.
AttributeFailure ReadExtendedAttributes(int folder, const std::string& name, ExtendedAttributes& attributes);

// Gives the open file exactly these attributes: each one it lacks, and no
// access ACL that it took from its folder's default ACL where the old file
// had none. Others it got at its creation (a security module's label) stay.
AttributeFailure GiveExtendedAttributes(int fd, const ExtendedAttributes& attributes);
