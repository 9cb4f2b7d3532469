// Private helpers of the command handlers, shared by their two files,
// package 1 (which never sends a secret leaf either) and their tests.
#ifndef MRVN_CMD_HANDLERS_INT_H
#define MRVN_CMD_HANDLERS_INT_H

namespace dme::cmdproc {

// Does the URI name a leaf whose value never goes to a server (credentials
// and nonces)?  Decided by the last segment's name.
bool isSecretLeaf(const char *uri);

// Every "&"-separated part is "<command>=<principals>" with a command of
// Add, Delete, Exec, Get or Replace; an empty or null text fails.
bool checkAclSyntax(const char *acl);

} // namespace dme::cmdproc

#endif
