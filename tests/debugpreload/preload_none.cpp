// A shared object in the process that provides none of the debug services.
extern "C" int debugpreload_none_marker(void)
{
    return 1;
}
