public final class WyEncryptDriver { public static void main(String[] a) {} }
