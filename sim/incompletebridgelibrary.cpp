// A broken vendor library for tests: it carries the first function of each
// bridge library and lacks the others, as a wrong or damaged version would.

extern "C" {

__attribute__((visibility("default"))) short xxusb_devices_find(void *records)
{
    (void)records;
    return 0;
}

__attribute__((visibility("default"))) int CAENVME_SWRelease(char *release)
{
    const char text[] = "incomplete";
    for (unsigned i = 0; i < sizeof text; ++i)
        release[i] = text[i];
    return 0;
}

} // extern "C"
