/* The benchmark's yardstick: the opens, reads, writes and the flush of one patch run of a slot-0 save named
 * in lower case, and nothing else (no checks, no lookup, no reports). Given "lookup", it first
 * reads the whole folder once for the lowest entry that equals "civil0.sve" ignoring case (all of
 * it, as any such lookup must, to know which is lowest), and opens that. */
#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

static void out(const char *text, size_t size) { (void)!write(1, text, size); }

static void name(int fd, off_t offset, int records) {
  for (int i = 0; i < records; ++i) {
    unsigned char pair[2] = {0, 0};
    (void)!pread(fd, pair, 2, offset + 2 * i);
    for (int j = 0; j < 2; ++j) {
      if (pair[j] == 0) {
        return;
      }
      out((const char *)&pair[j], 1);
    }
  }
}

int main(int argc, char **argv) {
  const char *save = "civil0.sve";
  if (argc > 1 && strcmp(argv[1], "lookup") == 0) {
    static char lowest[sizeof "civil0.sve"];
    DIR *folder = opendir(".");
    const struct dirent *entry;
    while (folder != NULL && (entry = readdir(folder)) != NULL) {
      if (strcasecmp(entry->d_name, "civil0.sve") == 0 &&
          (lowest[0] == 0 || strcmp(entry->d_name, lowest) < 0)) {
        memcpy(lowest, entry->d_name, sizeof lowest);
      }
    }
    save = lowest;
  }
  unsigned char word[2];
  unsigned char unit0[12];
  unsigned char unit1[12];
  out("\r\n", 2);
  out("Year   > ", 9);
  close(open(save, O_RDONLY));
  int words = open(save, O_RDWR);
  (void)!pread(words, word, 2, 8);
  out("  3980", 6);
  out(" BCE", 4);
  out("\r\n", 2);
  out("People > ", 9);
  (void)!pread(words, word, 2, 2);
  out("  ", 2);
  name(words, 128, 6);
  out("\r\n", 2);
  out("Leader >   ", 11);
  name(words, 16, 7);
  out("\r\n", 2);
  int reader = open(save, O_RDONLY);
  (void)!pread(reader, unit0, 12, 9920);
  (void)!pread(reader, unit1, 12, 9932);
  memcpy(unit1, unit0, 12);
  unit0[4] = unit1[4] = 3;
  unit0[10] = 1;
  unit1[10] = 0;
  int writer = open(save, O_RDWR);
  (void)!pwrite(writer, unit0, 12, 9920);
  close(writer);
  writer = open(save, O_RDWR);
  (void)!pwrite(writer, unit1, 12, 9932);
  close(writer);
  (void)!fdatasync(words);
  close(words);
  close(reader);
  return 0;
}
