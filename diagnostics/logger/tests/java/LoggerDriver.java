public final class LoggerDriver { public static void main(String[] a) {} }
