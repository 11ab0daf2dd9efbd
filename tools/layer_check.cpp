// The program of a layer check: the build links every object of one system
// library into it, against the libraries below that one and nothing else,
// so that a symbol the library takes from above is an undefined reference.
// It is never run.
int main()
{
    return 0;
}
