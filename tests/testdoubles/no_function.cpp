// A library that loads but lacks DorvVirtualPosS.
extern "C" __attribute__((visibility("default"))) int NotTheFunction()
{
    return 0;
}
