/* What a C runtime's start does, reduced to what a C caller of the kit
 * needs, for programs linked with lld-link against msvcrt.dll alone (the
 * mingw-w64 start objects need GNU ld's own symbols; MSVC's CRT is not
 * here): argc and argv from msvcrt, main, and exit through msvcrt so its
 * output is flushed. */
int __cdecl __getmainargs(int *argc, char ***argv, char ***env, int expand, int *startinfo);
void __cdecl exit(int status);
int main(int argc, char **argv);

/* GCC's main calls __main to run constructors: a C program has none. */
void __main(void)
{
}

void Start(void)
{
    int argc = 0;
    int startinfo = 0;
    char **argv = 0;
    char **env = 0;
    if (__getmainargs(&argc, &argv, &env, 0, &startinfo) != 0) exit(2);
    exit(main(argc, argv));
}
