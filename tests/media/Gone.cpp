// The library an orphan module needs and the loader cannot find.
__attribute__((visibility("default"))) int mediaGone()
{
    return 1;
}
