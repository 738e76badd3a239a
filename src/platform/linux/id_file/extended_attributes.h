#pragma once
// The extended attributes of the file a new one replaces, its access ACL
// (system.posix_acl_access) among them, carried to the new file before it
// takes the old one's place: no one the old file let in is shut out, and
// no one it shut out is let in. Two kinds are not carried: a file
// capability (security.capability), which goes as the set-user-ID bit goes
// (the new file is text), and what the effective user cannot see (trusted.*
// without CAP_SYS_ADMIN), which the kernel lists to no one else.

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

// Reads the extended attributes to carry of the name in the open folder,
// without following a link there: every one the effective user can see but
// a file capability. A file system without extended attributes has none.
AttributeFailure ReadExtendedAttributes(int folder, const std::string& name, ExtendedAttributes& attributes);

// Gives the open file exactly these attributes: each one it lacks, and no
// access ACL that it took from its folder's default ACL where the old file
// had none. Others it got at its creation (a security module's label) stay.
AttributeFailure GiveExtendedAttributes(int fd, const ExtendedAttributes& attributes);
