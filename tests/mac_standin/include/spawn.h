// <spawn.h> with macOS's POSIX_SPAWN_CLOEXEC_DEFAULT (posix_spawnattr_setflags(3))
// and posix_spawn_file_actions_addinherit_np (posix_spawn_file_actions_addclose(3)).
// The stand-in keeps what they ask for beside the system's objects, so the
// calls that set those objects up, and posix_spawn itself, go through it.
#include_next <spawn.h>

#ifndef TARN_MAC_STANDIN_SPAWN_H
#define TARN_MAC_STANDIN_SPAWN_H

#define POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000

#ifdef __cplusplus
extern "C" {
#endif
int posix_spawn_file_actions_addinherit_np(posix_spawn_file_actions_t* actions, int fd);
int tarn_standin_spawnattr_init(posix_spawnattr_t* attr);
int tarn_standin_spawnattr_setflags(posix_spawnattr_t* attr, short flags);
int tarn_standin_file_actions_init(posix_spawn_file_actions_t* actions);
int tarn_standin_file_actions_adddup2(posix_spawn_file_actions_t* actions, int fd, int newfd);
int tarn_standin_file_actions_addopen(posix_spawn_file_actions_t* actions, int fd, const char* path, int oflag,
                                      mode_t mode);
int tarn_standin_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                       const posix_spawnattr_t* attr, char* const argv[], char* const envp[]);
#ifdef __cplusplus
}
#endif
#define posix_spawnattr_init(...) tarn_standin_spawnattr_init(__VA_ARGS__)
#define posix_spawnattr_setflags(...) tarn_standin_spawnattr_setflags(__VA_ARGS__)
#define posix_spawn_file_actions_init(...) tarn_standin_file_actions_init(__VA_ARGS__)
#define posix_spawn_file_actions_adddup2(...) tarn_standin_file_actions_adddup2(__VA_ARGS__)
#define posix_spawn_file_actions_addopen(...) tarn_standin_file_actions_addopen(__VA_ARGS__)
#define posix_spawn(...) tarn_standin_spawn(__VA_ARGS__)

#endif
