package com.quorvel.orvane.common.perfcounters;

/** The performance-counter library's Java-host exports, declared as the host declares them. */
public final class PerfCounters {
    static {
        System.loadLibrary("QeLogMgrPerfAPI");
    }

    private PerfCounters() {}

    public static native long SetPerformanceCounter(int object, int counter, int instance, int value);
    public static native long InitPerformanceCounter(int object, int counter, int instance, int value);
    public static native long ClearPerformanceCounter(int object, int counter, int instance);
    public static native long InitPerformanceCounters(int object);
    public static native long TermPerformanceCounters(int object);
    public static native long RegisterPerformanceCounters(int object);
    public static native long ResetPerformanceCounters();
    public static native long StartIntervalCounter(int object, int counter, int instance, String key);
    public static native long EndIntervalCounter(int object, int counter, int instance, String key);
    public static native long ClearIntervalCounter(String key);
    public static native long RegisterPerformanceVariable(int instanceType, String[] names);
}
