// The platform layer with a real OpenGL window (run inside its own Xvfb with
// a 1280x1024 screen).
#include <GL/gl.h>
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <csignal>
#include <cstring>
#include <string>

#include "fake_clock.h"
#include "input.h"
#include "log_capture.h"
#include "poly.h"
#include "vok.h"
#include "wrapper.h"

namespace {

class WindowEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    fake_clock::use(1000);
    vok_init();
    vok_set_app_name("vokterra");
  }
  void TearDown() override { vok_exit(); }
};

[[maybe_unused]] testing::Environment* const window_environment =
    testing::AddGlobalTestEnvironment(new WindowEnvironment);

TEST(WrapperWindow, SizesFromTheDesktop) {
  ASSERT_EQ(wrapper_desktop_w(), 1280);
  ASSERT_EQ(wrapper_desktop_h(), 1024);
  const struct {
    int w, h;
    int display_w, display_h;
  } cases[] = {
      {960, 640, 960, 640},
      {0, 0, 640, 512},    // half the desktop
      {800, 0, 400, 512},  // both sides halved, the given one too
      {960, 640, 960, 640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    LogCapture capture;
    ASSERT_EQ(vok_graphics(c.w, c.h, 0, 0), 1);
    std::string out = capture.text();
    EXPECT_EQ(wrapper_display_w(), c.display_w);
    EXPECT_EQ(wrapper_display_h(), c.display_h);
    EXPECT_EQ(vok_w(), c.display_w);
    const SDL_Surface* screen = SDL_GetVideoSurface();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->w, c.display_w);
    EXPECT_EQ(screen->h, c.display_h);
    EXPECT_TRUE(screen->flags & SDL_OPENGL);
    EXPECT_NE(out.find("draw: reset (" + std::to_string(c.display_w) + " x " +
                       std::to_string(c.display_h) + ")"),
              std::string::npos)
        << out;
  }
  char* title = nullptr;
  SDL_WM_GetCaption(&title, nullptr);
  ASSERT_NE(title, nullptr);
  EXPECT_STREQ(title, "vokterra");
  EXPECT_EQ(wrapper_set_fullscreen(0), 1) << "already in a window";
  EXPECT_EQ(wrapper_fullscreen(), 0);
}

void push_key(Uint8 type, SDLKey sym) {
  SDL_Event ev;
  memset(&ev, 0, sizeof ev);
  ev.type = type;
  ev.key.type = type;
  ev.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  ev.key.keysym.sym = sym;
  ASSERT_EQ(SDL_PushEvent(&ev), 0);
}

void push_button(Uint8 type, Uint8 button, Uint16 x, Uint16 y) {
  SDL_Event ev;
  memset(&ev, 0, sizeof ev);
  ev.type = type;
  ev.button.type = type;
  ev.button.button = button;
  ev.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
  ev.button.x = x;
  ev.button.y = y;
  ASSERT_EQ(SDL_PushEvent(&ev), 0);
}

void push_motion(Uint16 x, Uint16 y) {
  SDL_Event ev;
  memset(&ev, 0, sizeof ev);
  ev.type = SDL_MOUSEMOTION;
  ev.motion.type = SDL_MOUSEMOTION;
  ev.motion.x = x;
  ev.motion.y = y;
  ASSERT_EQ(SDL_PushEvent(&ev), 0);
}

// One tick's worth of input, as the run loop takes it.
void poll_tick() {
  input_clear_events();
  vok_ticks++;
  wrapper_handle_events();
  input_update_events();
}

TEST(WrapperEvents, IntoTheInputQueue) {
  ASSERT_EQ(vok_graphics(960, 640, 0, 0), 1);
  poll_tick();  // whatever the window system sent on its own

  push_key(SDL_KEYDOWN, SDLK_y);
  push_key(SDL_KEYDOWN, SDLK_q);
  poll_tick();
  EXPECT_EQ(keys[K_BUTTON1], 1);
  EXPECT_EQ(keyevent[K_BUTTON1], INPUT_DOWN);
  EXPECT_EQ(keys[K_NONE], 1) << "an untranslated key is tracked as K_NONE";

  push_key(SDL_KEYUP, SDLK_z);
  poll_tick();
  EXPECT_EQ(keys[K_BUTTON1], 0) << "Z releases what Y pressed: both are button 1";
  EXPECT_EQ(keyevent[K_BUTTON1], INPUT_UP);

  push_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 10, 20);
  poll_tick();
  EXPECT_EQ(mouse_state[2].down, 1);
  EXPECT_EQ(mouse_state[2].state, INPUT_DOWN);
  EXPECT_EQ(mouse_state[2].x, 10);
  EXPECT_EQ(mouse_state[2].y, 20);

  push_motion(300, 200);
  push_button(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 30, 40);
  push_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_WHEELDOWN, 5, 5);
  poll_tick();
  EXPECT_EQ(mouse_state[0].x, 300) << "motion always moves pointer 0";
  EXPECT_EQ(mouse_state[0].state, INPUT_MOVE);
  EXPECT_EQ(mouse_state[2].down, 0) << "the right button's release goes out as it comes";
  EXPECT_EQ(mouse_state[2].state, INPUT_UP);
  EXPECT_EQ(mouse_state[2].x, 30);
  EXPECT_EQ(mouse_state[4].state, INPUT_DOWN) << "the wheel is button 5, id 4";
  push_button(SDL_MOUSEBUTTONUP, SDL_BUTTON_WHEELDOWN, 5, 5);
  push_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_WHEELUP, 5, 5);
  push_button(SDL_MOUSEBUTTONUP, SDL_BUTTON_WHEELUP, 5, 5);
  poll_tick();
  EXPECT_EQ(mouse_state[4].state, INPUT_UP);
  EXPECT_EQ(mouse_state[3].state, INPUT_DOWN | INPUT_UP) << "a notch within one tick";
  EXPECT_EQ(vok_is_quit(), 0);
}

// The default state's first frame at a chosen moment: at 0.5 s the
// background is black and the figure full green, turned by 30 degrees.
TEST(VokStateFrame, FigureAtTheCentre) {
  ASSERT_EQ(vok_graphics(960, 640, 0, 0), 1);
  const uint64_t start = fake_clock::now;
  fake_clock::now = start + 500;
  vok_state.render();
  ASSERT_EQ(vertex_count, 9u);
  int at_centre = 0;
  for (unsigned int v = 0; v < vertex_count; v++) {
    at_centre += vertex_list[3 * v] == 480 && vertex_list[3 * v + 1] == 320;
  }
  EXPECT_EQ(at_centre, 3) << "every blade has a corner at the window centre";

  auto pixel = [](int x, int y) {
    std::array<unsigned char, 3> rgb{};
    glReadPixels(x, 640 - 1 - y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    return rgb;
  };
  using RGB = std::array<unsigned char, 3>;
  EXPECT_EQ(pixel(5, 5), (RGB{0, 0, 0}));
  EXPECT_EQ(pixel(955, 635), (RGB{0, 0, 0}));
  // Blades centred at 30, 150 and 270 degrees clockwise from up; gaps between.
  EXPECT_EQ(pixel(530, 233), (RGB{0, 255, 0}));
  EXPECT_EQ(pixel(530, 407), (RGB{0, 255, 0}));
  EXPECT_EQ(pixel(380, 320), (RGB{0, 255, 0}));
  EXPECT_EQ(pixel(580, 320), (RGB{0, 0, 0}));
  wrapper_flip_screen();
  fake_clock::now = start;
}

// Quitting is for good, so these run in processes of their own.
TEST(WrapperQuitDeathTest, WindowCloseAndEscape) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        vok_graphics(960, 640, 0, 0);
        poll_tick();
        SDL_Event ev;
        memset(&ev, 0, sizeof ev);
        ev.type = SDL_QUIT;
        SDL_PushEvent(&ev);
        LogCapture capture;
        wrapper_handle_events();
        std::string out = capture.text();
        fprintf(stderr, "quit %d logged %d\n", vok_is_quit(),
                out.find("] SDL_QUIT\n") != std::string::npos);
        exit(0);
      },
      testing::ExitedWithCode(0), "quit 1 logged 1");
  EXPECT_EXIT(
      {
        vok_graphics(960, 640, 0, 0);
        poll_tick();
        push_key(SDL_KEYDOWN, SDLK_ESCAPE);
        poll_tick();
        int after_press = vok_is_quit();
        // Held keys are checked after the next poll.
        poll_tick();
        fprintf(stderr, "quit %d then %d\n", after_press, vok_is_quit());
        exit(0);
      },
      testing::ExitedWithCode(0), "quit 0 then 1");
  EXPECT_EXIT(
      {
        vok_graphics(960, 640, 0, 0);
        poll_tick();
        push_key(SDL_KEYDOWN, SDLK_ESCAPE);
        push_key(SDL_KEYUP, SDLK_ESCAPE);
        poll_tick();
        int after_tap = vok_is_quit();
        // Released within the tick: the key state is 0, the press still counts.
        poll_tick();
        fprintf(stderr, "quit %d then %d\n", after_tap, vok_is_quit());
        exit(0);
      },
      testing::ExitedWithCode(0), "quit 0 then 1");
}

// Crash signals take their default action with SDL started on a display:
// no handler of SDL's runs (one that shuts SDL down from inside the handler,
// where it can wait for a lock the interrupted code holds).
TEST(WrapperSignalDeathTest, CrashSignalsTakeTheirDefaultAction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer reports crashes through handlers of its own.
  const int signals[] = {SIGQUIT};
#else
  const int signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGQUIT};
#endif
  for (int sig : signals) {
    EXPECT_EXIT(
        {
          rlimit no_core{};
          setrlimit(RLIMIT_CORE, &no_core);
          struct sigaction now {};
          sigaction(sig, nullptr, &now);
          if (now.sa_handler != SIG_DFL) exit(2);  // somebody's handler would run
          raise(sig);
          exit(0);
        },
        testing::KilledBySignal(sig), "")
        << sig;
  }
}

}  // namespace
