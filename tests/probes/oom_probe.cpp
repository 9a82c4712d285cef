// Asks for more memory than any machine has, through the relay's allocation functions; the
// test expects the one-line report and an abnormal end.
#include <cstddef>
#include <cstdio>
#include <new>

int main() {
    volatile std::size_t size = static_cast<std::size_t>(1) << 62;
    void* p = ::operator new(size);
    std::printf("allocated %p\n", p);
    return 0;
}
