/* Kept free of JUCE includes: Xlib's names clash with JUCE's. Xvfb answers some of JUCE's
   atom queries with BadAtom; the default handler would end the process for that. */
#include <X11/Xlib.h>

static int lenientErrorHandler (Display* display, XErrorEvent* event)
{
    (void) display;
    (void) event;
    return 0;
}

void qfrInstallLenientXErrorHandler (void)
{
    XInitThreads();
    XSetErrorHandler (lenientErrorHandler);
}
