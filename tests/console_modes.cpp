// Prints the modes of the console that standard input and standard output reach, after setting
// the output mode to the hexadecimal argument if one is given: so a test can show that a program
// run in between left both modes as it found them. Windows only; the tests run it under Wine.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const HANDLE input_handle = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE output_handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (argc > 1)
        SetConsoleMode(output_handle, static_cast<DWORD>(std::strtoul(argv[1], nullptr, 16)));
    DWORD input = 0;
    DWORD output = 0;
    if (GetConsoleMode(input_handle, &input) == 0 || GetConsoleMode(output_handle, &output) == 0) {
        std::puts("no console");
        return 1;
    }
    std::printf("input mode %lx, output mode %lx\n", input, output);
    return 0;
}
