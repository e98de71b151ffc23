/* Runs a program under the system-call restrictions of a systemd unit, for a
 * root where no systemd runs (scripts/package.sh builds it statically and puts
 * it between the stand-in service manager and the server). Each restriction is
 * its own filter, as systemd loads them, and the kernel applies the strictest
 * answer of all:
 *   --allow FILE                  SystemCallFilter=: the calls named in FILE (one a
 *                                 line) are allowed, any other fails with --errno
 *   --errno NAME                  SystemCallErrorNumber= (EPERM unless given)
 *   --address-families A,B,...    RestrictAddressFamilies=: socket() of another
 *                                 family fails with EAFNOSUPPORT
 *   --memory-deny-write-execute   no mapping both writable and executable, no
 *                                 mprotect() to executable, no executable shmat()
 *   --lock-personality            personality() only to PER_LINUX
 *   --restrict-namespaces         no clone(), unshare() or setns() of a namespace;
 *                                 clone3() fails with ENOSYS, so the C library
 *                                 falls back to clone()
 *   --restrict-realtime           no realtime scheduling policy
 *   --restrict-suid-sgid          no set-user-ID or set-group-ID file made
 * Only the native architecture's calls pass (SystemCallArchitectures=native).
 * The caller has set no_new_privs (setpriv --no-new-privs), as the kernel
 * requires of a process without CAP_SYS_ADMIN that loads a filter.
 * Usage: unit-seccomp [options] -- program [arguments]
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/sched.h>
#include <sched.h>
#include <seccomp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/personality.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

static const char *program_name = "unit-seccomp";

static void die(const char *what, int error) {
  fprintf(stderr, "%s: %s%s%s\n", program_name, what, error ? ": " : "", error ? strerror(error) : "");
  exit(125);
}

static scmp_filter_ctx new_filter(uint32_t default_action) {
  scmp_filter_ctx ctx = seccomp_init(default_action);
  if (!ctx) die("seccomp_init failed", 0);
  return ctx;
}

static void load(scmp_filter_ctx ctx, const char *what) {
  int rc = seccomp_load(ctx);
  if (rc < 0) die(what, -rc);
  seccomp_release(ctx);
}

/* A rule on a call this architecture may not have (pkey_mprotect on an old
 * kernel's headers): a name libseccomp does not know is passed over. */
static void rule(scmp_filter_ctx ctx, uint32_t action, const char *call, unsigned count,
                 const struct scmp_arg_cmp *cmp) {
  int nr = seccomp_syscall_resolve_name(call);
  if (nr == __NR_SCMP_ERROR) return;
  int rc = seccomp_rule_add_array(ctx, action, nr, count, cmp);
  if (rc < 0) {
    fprintf(stderr, "%s: rule on %s: %s\n", program_name, call, strerror(-rc));
    exit(125);
  }
}

static int errno_by_name(const char *name) {
  static const struct { const char *name; int value; } known[] = {
      {"EPERM", EPERM}, {"EACCES", EACCES}, {"ENOSYS", ENOSYS}, {"EINVAL", EINVAL}};
  for (size_t i = 0; i < sizeof known / sizeof known[0]; ++i)
    if (strcmp(known[i].name, name) == 0) return known[i].value;
  char *end;
  long value = strtol(name, &end, 10);
  if (*name == '\0' || *end != '\0' || value <= 0 || value > 4095) die("unknown error number", 0);
  return (int)value;
}

static int family_by_name(const char *name) {
  static const struct { const char *name; int value; } known[] = {
      {"AF_UNIX", AF_UNIX},       {"AF_LOCAL", AF_LOCAL},   {"AF_INET", AF_INET},
      {"AF_INET6", AF_INET6},     {"AF_NETLINK", AF_NETLINK}, {"AF_PACKET", AF_PACKET}};
  for (size_t i = 0; i < sizeof known / sizeof known[0]; ++i)
    if (strcmp(known[i].name, name) == 0) return known[i].value;
  fprintf(stderr, "%s: unknown address family %s\n", program_name, name);
  exit(125);
}

static void allow_list(const char *path, int error) {
  FILE *file = fopen(path, "r");
  if (!file) die(path, errno);
  scmp_filter_ctx ctx = new_filter(SCMP_ACT_ERRNO(error));
  char line[128];
  unsigned allowed = 0;
  while (fgets(line, sizeof line, file)) {
    line[strcspn(line, " \t\r\n")] = '\0';
    if (line[0] == '\0' || line[0] == '#') continue;
    int nr = seccomp_syscall_resolve_name(line);
    if (nr == __NR_SCMP_ERROR) continue;
    int rc = seccomp_rule_add(ctx, SCMP_ACT_ALLOW, nr, 0);
    if (rc < 0) {
      fprintf(stderr, "%s: allowing %s: %s\n", program_name, line, strerror(-rc));
      exit(125);
    }
    ++allowed;
  }
  fclose(file);
  if (allowed == 0) die("the list of allowed calls is empty", 0);
  load(ctx, "loading the allow list");
}

static void address_families(char *list) {
  int allowed[AF_MAX] = {0};
  for (char *name = strtok(list, ", "); name; name = strtok(NULL, ", ")) allowed[family_by_name(name)] = 1;
  scmp_filter_ctx ctx = new_filter(SCMP_ACT_ALLOW);
  for (int family = 0; family < AF_MAX; ++family) {
    if (allowed[family]) continue;
    struct scmp_arg_cmp cmp[] = {SCMP_A0(SCMP_CMP_EQ, (scmp_datum_t)family)};
    rule(ctx, SCMP_ACT_ERRNO(EAFNOSUPPORT), "socket", 1, cmp);
  }
  struct scmp_arg_cmp beyond[] = {SCMP_A0(SCMP_CMP_GE, AF_MAX)};
  rule(ctx, SCMP_ACT_ERRNO(EAFNOSUPPORT), "socket", 1, beyond);
  load(ctx, "loading the address families");
}

static void memory_deny_write_execute(void) {
  scmp_filter_ctx ctx = new_filter(SCMP_ACT_ALLOW);
  struct scmp_arg_cmp write_exec[] = {SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC | PROT_WRITE, PROT_EXEC | PROT_WRITE)};
  rule(ctx, SCMP_ACT_ERRNO(EPERM), "mmap", 1, write_exec);
  struct scmp_arg_cmp exec[] = {SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, PROT_EXEC)};
  rule(ctx, SCMP_ACT_ERRNO(EPERM), "mprotect", 1, exec);
  rule(ctx, SCMP_ACT_ERRNO(EPERM), "pkey_mprotect", 1, exec);
  struct scmp_arg_cmp shm_exec[] = {SCMP_A2(SCMP_CMP_MASKED_EQ, SHM_EXEC, SHM_EXEC)};
  rule(ctx, SCMP_ACT_ERRNO(EPERM), "shmat", 1, shm_exec);
  load(ctx, "loading the write-or-execute rule");
}

static void lock_personality(void) {
  scmp_filter_ctx ctx = new_filter(SCMP_ACT_ALLOW);
  struct scmp_arg_cmp other[] = {SCMP_A0(SCMP_CMP_NE, PER_LINUX)};
  rule(ctx, SCMP_ACT_ERRNO(EPERM), "personality", 1, other);
  load(ctx, "loading the personality lock");
}

static void restrict_namespaces(void) {
  static const unsigned long flags[] = {CLONE_NEWNS,  CLONE_NEWCGROUP, CLONE_NEWUTS, CLONE_NEWIPC,
                                        CLONE_NEWUSER, CLONE_NEWPID,   CLONE_NEWNET};
  scmp_filter_ctx ctx = new_filter(SCMP_ACT_ALLOW);
  for (size_t i = 0; i < sizeof flags / sizeof flags[0]; ++i) {
    struct scmp_arg_cmp first[] = {SCMP_A0(SCMP_CMP_MASKED_EQ, flags[i], flags[i])};
    rule(ctx, SCMP_ACT_ERRNO(EPERM), "clone", 1, first);
    rule(ctx, SCMP_ACT_ERRNO(EPERM), "unshare", 1, first);
    struct scmp_arg_cmp second[] = {SCMP_A1(SCMP_CMP_MASKED_EQ, flags[i], flags[i])};
    rule(ctx, SCMP_ACT_ERRNO(EPERM), "setns", 1, second);
  }
  /* setns() of a descriptor of any kind of namespace. */
  struct scmp_arg_cmp any[] = {SCMP_A1(SCMP_CMP_EQ, 0)};
  rule(ctx, SCMP_ACT_ERRNO(EPERM), "setns", 1, any);
  /* clone3() takes its flags in memory, where no filter can read them. */
  rule(ctx, SCMP_ACT_ERRNO(ENOSYS), "clone3", 0, NULL);
  load(ctx, "loading the namespace rule");
}

static void restrict_realtime(void) {
  static const int policies[] = {SCHED_FIFO, SCHED_RR, SCHED_DEADLINE};
  scmp_filter_ctx ctx = new_filter(SCMP_ACT_ALLOW);
  for (size_t i = 0; i < sizeof policies / sizeof policies[0]; ++i) {
    /* With or without SCHED_RESET_ON_FORK. */
    struct scmp_arg_cmp policy[] = {SCMP_A1(SCMP_CMP_MASKED_EQ, 0xff, (scmp_datum_t)policies[i])};
    rule(ctx, SCMP_ACT_ERRNO(EPERM), "sched_setscheduler", 1, policy);
  }
  load(ctx, "loading the realtime rule");
}

static void restrict_suid_sgid(void) {
  static const mode_t bits[] = {S_ISUID, S_ISGID};
  scmp_filter_ctx ctx = new_filter(SCMP_ACT_ALLOW);
  for (size_t i = 0; i < 2; ++i) {
    struct scmp_arg_cmp mode1[] = {SCMP_A1(SCMP_CMP_MASKED_EQ, bits[i], bits[i])};
    rule(ctx, SCMP_ACT_ERRNO(EPERM), "chmod", 1, mode1);
    rule(ctx, SCMP_ACT_ERRNO(EPERM), "fchmod", 1, mode1);
    rule(ctx, SCMP_ACT_ERRNO(EPERM), "creat", 1, mode1);
    struct scmp_arg_cmp mode2[] = {SCMP_A2(SCMP_CMP_MASKED_EQ, bits[i], bits[i])};
    rule(ctx, SCMP_ACT_ERRNO(EPERM), "fchmodat", 1, mode2);
    struct scmp_arg_cmp open_create[] = {SCMP_A1(SCMP_CMP_MASKED_EQ, O_CREAT, O_CREAT),
                                         SCMP_A2(SCMP_CMP_MASKED_EQ, bits[i], bits[i])};
    rule(ctx, SCMP_ACT_ERRNO(EPERM), "open", 2, open_create);
    struct scmp_arg_cmp openat_create[] = {SCMP_A2(SCMP_CMP_MASKED_EQ, O_CREAT, O_CREAT),
                                           SCMP_A3(SCMP_CMP_MASKED_EQ, bits[i], bits[i])};
    rule(ctx, SCMP_ACT_ERRNO(EPERM), "openat", 2, openat_create);
  }
  load(ctx, "loading the set-ID rule");
}

int main(int argc, char **argv) {
  const char *allow = NULL;
  char *families = NULL;
  int error = EPERM, mdwe = 0, personality_lock = 0, namespaces = 0, realtime = 0, suid = 0;
  int i = 1;
  for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
    if (strcmp(argv[i], "--allow") == 0 && i + 1 < argc)
      allow = argv[++i];
    else if (strcmp(argv[i], "--errno") == 0 && i + 1 < argc)
      error = errno_by_name(argv[++i]);
    else if (strcmp(argv[i], "--address-families") == 0 && i + 1 < argc)
      families = argv[++i];
    else if (strcmp(argv[i], "--memory-deny-write-execute") == 0)
      mdwe = 1;
    else if (strcmp(argv[i], "--lock-personality") == 0)
      personality_lock = 1;
    else if (strcmp(argv[i], "--restrict-namespaces") == 0)
      namespaces = 1;
    else if (strcmp(argv[i], "--restrict-realtime") == 0)
      realtime = 1;
    else if (strcmp(argv[i], "--restrict-suid-sgid") == 0)
      suid = 1;
    else {
      fprintf(stderr, "%s: unknown option %s\n", program_name, argv[i]);
      return 125;
    }
  }
  if (i + 1 >= argc) die("no program given after --", 0);
  char **command = argv + i + 1;

  /* The allow list last: the other filters are loaded with calls it may deny. */
  if (families) address_families(families);
  if (mdwe) memory_deny_write_execute();
  if (personality_lock) lock_personality();
  if (namespaces) restrict_namespaces();
  if (realtime) restrict_realtime();
  if (suid) restrict_suid_sgid();
  if (allow) allow_list(allow, error);
  execv(command[0], command);
  die(command[0], errno);
}
