// Touches MIB mebibytes of fresh memory and exits, so that the next program's first touch of
// memory costs what it costs on a bare machine. On a virtual machine that hands freed memory back
// to its host (a balloon's free page reporting), a program's fresh memory is otherwise backed anew
// by the host at first touch: 256 MiB took 0.21 s here after a few idle seconds, 0.02 s right
// after another program had used and freed it.
//   warm_memory MIB
#include <cstdlib>
#include <sys/mman.h>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const std::size_t size = std::strtoull(argv[1], nullptr, 10) << 20;
    if (size == 0)
        return 0;
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return 1;
    madvise(memory, size, MADV_HUGEPAGE);
    volatile char* bytes = static_cast<char*>(memory);
    for (std::size_t at = 0; at < size; at += 4096)
        bytes[at] = 1;
    return 0;
}
