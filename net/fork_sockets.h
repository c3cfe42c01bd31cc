#pragma once
// The process's open connection sockets, as a forked child must find them: a child made by fork()
// holds a copy of every descriptor of its parent, and the parent's connections are not the
// child's. The copies are closed in the child at the fork itself (a handler registered with
// pthread_atfork runs there before anything else), while each number surely still names the
// socket it was registered for: a descriptor the child opens later may take the same number, and
// nothing of the parent's connections closes a descriptor by number in the child afterwards.
//
// The table is lock-free: a thread of the parent may be anywhere in it at the fork, and the
// child's handler takes no lock. Each entry holds the descriptor's number and the identity of the
// socket behind it (device and inode); the child closes a number only while it still names that
// socket, so an entry that a close in the parent has not yet cleared never closes another file.
// A socket opened just before the fork and not yet registered, or unregistered just before its
// close, stays open in the child (as a copy the child never uses), never the other way round.
namespace zolnet {

// fd was just opened as a connection's socket. Without room (memory) it is not registered.
void RegisterSocket(int fd);
// fd, registered, is about to be closed by its owner.
void UnregisterSocket(int fd);

}  // namespace zolnet
