package com.quorvel.orvane.common.resultcodes;

/** The Java host's view of the result-code library. */
public final class ResultCodeStrings {
    static {
        System.loadLibrary("QeResultCodes");
    }

    private ResultCodeStrings() {}

    public static native String getResultCodeString(int code);
}
