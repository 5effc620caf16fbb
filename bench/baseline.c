/* The benchmark's yardstick: the opens, reads and writes of one patch run of a slot-0 save named
 * in lower case, and nothing else (no checks, no lookup, no reports). */
#include <fcntl.h>
#include <string.h>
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

int main(void) {
  unsigned char word[2];
  unsigned char unit0[12];
  unsigned char unit1[12];
  out("\r\n", 2);
  out("Year   > ", 9);
  close(open("civil0.sve", O_RDONLY));
  int words = open("civil0.sve", O_RDWR);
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
  int reader = open("civil0.sve", O_RDONLY);
  (void)!pread(reader, unit0, 12, 9920);
  (void)!pread(reader, unit1, 12, 9932);
  memcpy(unit1, unit0, 12);
  unit0[4] = unit1[4] = 3;
  unit0[10] = 1;
  unit1[10] = 0;
  int writer = open("civil0.sve", O_RDWR);
  (void)!pwrite(writer, unit0, 12, 9920);
  close(writer);
  writer = open("civil0.sve", O_RDWR);
  (void)!pwrite(writer, unit1, 12, 9932);
  close(writer);
  close(words);
  close(reader);
  return 0;
}
