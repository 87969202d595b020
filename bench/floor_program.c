/* The floor for whole-run timings: the least any program doing this job must do.
   It reads every byte of the data file and writes a 345-byte result file. */
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

int main(void) {
  char buffer[8192];
  int in = open("PardisoData.TXT", O_RDONLY);
  if (in < 0) return 1;
  while (read(in, buffer, sizeof buffer) > 0) {
  }
  close(in);
  memset(buffer, ' ', 345);
  int out = open("PardisoResults.TXT", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (out < 0 || write(out, buffer, 345) != 345) return 1;
  return close(out) != 0;
}
