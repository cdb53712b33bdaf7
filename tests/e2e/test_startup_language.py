"""The language section follows the thread language Wine takes from the Unix locale: the
language test program, run with a German locale, picks the German section of a block
that also holds French and English (the English run is part of the Windows tests)."""
import os
import subprocess
import unittest

from melvox_e2e import OUT, wine_env

TEST_BIN = os.path.join(OUT, "test-bin", "language_test.exe")


class GermanLocale(unittest.TestCase):
    def run_language_test(self, **env):
        run = subprocess.run(["wine", TEST_BIN, "--gtest_filter=LanguageBlock.*"],
                             env=dict(wine_env(), **env), timeout=120, stdin=subprocess.DEVNULL,
                             capture_output=True)
        return run.returncode, run.stdout.decode("latin-1")

    def test_german_section_chosen(self):
        # Wine reads LC_ALL for the thread locale; LANG alone is not enough when the
        # system has no German locale installed.
        code, out = self.run_language_test(LC_ALL="de_DE.UTF-8", LANG="de_DE.UTF-8",
                                           MELVOX_EXPECT_LANG="German")
        self.assertEqual(code, 0, out)
        self.assertIn("[  PASSED  ] 1 test", out)

    def test_expectation_fails_without_the_locale(self):
        code, out = self.run_language_test(LC_ALL="en_US.UTF-8", MELVOX_EXPECT_LANG="German")
        self.assertNotEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main()
