// An application built against the installed library: it includes the public header and greets.
#include <KestroSDK.h>

int main() {
    HelloKestroSDK();
    return 0;
}
