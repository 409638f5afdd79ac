package com.quorvel.orvane.dbevent;

/** The change-event client's Java-host exports, declared as a host declares them. */
public final class Changewatch {
    static {
        System.loadLibrary("Changewatch");
    }

    private Changewatch() {
    }

    public static native int DbEventInit();

    public static native int DbEventTerm();

    public static native int DbEventStop();

    public static native int DbEventWatch(String host, int port, String user, String password, int[] events,
                                          String[] configPaths, Object callback, boolean fullInfo);

    public static native int DbEventWatchWithWait(String host, int port, String user, String password,
                                                  int[] events, String[] configPaths, Object callback,
                                                  boolean fullInfo);
}
