// The survey page's behaviour: links open through the viewer, the answer counter, the remarks
// that go with an answer, and the two buttons, which post the form into the hidden frame.
//
// The browser encodes the post from the form's own fields; this script only sets hidden_action
// and keeps each hidden remark field ("<id>_remarks", placed before the answer it goes with)
// equal to its visible text box. It reads texts from data attributes and writes them with
// textContent only.
(function () {
  'use strict';

  // Links: the viewer opens them in the user's browser; the page itself never navigates.
  function openLink(event) {
    event.preventDefault();
    const address = event.currentTarget.getAttribute('href');
    if (window.external && window.external.GoURL) window.external.GoURL(address);
  }
  for (const link of document.querySelectorAll('a.external-link')) {
    link.addEventListener('click', openLink);
  }

  const form = document.getElementById('survey-form');
  if (!form) return; // the read-only view of a submitted survey

  const action = form.querySelector('input[name="hidden_action"]');
  const questions = Array.from(form.querySelectorAll('fieldset.question[data-kind]'));
  const progress = document.getElementById('progress');
  const progressFormat = progress ? progress.getAttribute('data-format') || '' : '';
  const unansweredText = form.getAttribute('data-unanswered') || '';

  function isAnswered(question) {
    if (question.getAttribute('data-kind') === 'text') {
      const box = question.querySelector('textarea[data-answer]');
      return !!box && box.value.trim() !== '';
    }
    return !!question.querySelector('input[type="radio"]:checked');
  }

  function copyRemarks() {
    for (const box of form.querySelectorAll('textarea[data-mirror]')) {
      const copy = document.getElementById(box.getAttribute('data-mirror'));
      if (copy) copy.value = box.value;
    }
  }

  // "%d" placeholders of a translated text, in order.
  function format(text, numbers) {
    let next = 0;
    return text.replace(/%d/g, function (placeholder) {
      return next < numbers.length ? String(numbers[next++]) : placeholder;
    });
  }

  function hintOf(question) {
    return document.getElementById(question.id + '-hint');
  }

  function markUnanswered(question) {
    question.classList.add('unanswered');
    if (hintOf(question)) return;
    const hint = document.createElement('p');
    hint.className = 'question-hint';
    hint.id = question.id + '-hint';
    hint.textContent = unansweredText;
    question.appendChild(hint);
    const described = question.getAttribute('aria-describedby');
    question.setAttribute('aria-describedby', described ? described + ' ' + hint.id : hint.id);
  }

  function clearUnanswered(question) {
    question.classList.remove('unanswered');
    const hint = hintOf(question);
    if (!hint) return;
    const described = (question.getAttribute('aria-describedby') || '')
      .split(' ')
      .filter(function (id) { return id && id !== hint.id; })
      .join(' ');
    if (described) question.setAttribute('aria-describedby', described);
    else question.removeAttribute('aria-describedby');
    hint.remove();
  }

  function update() {
    let answered = 0;
    for (const question of questions) {
      if (isAnswered(question)) {
        ++answered;
        clearUnanswered(question);
      }
    }
    if (progress && questions.length > 0) {
      progress.textContent = format(progressFormat, [answered, questions.length]);
    }
  }

  form.addEventListener('change', update);
  form.addEventListener('input', function (event) {
    const box = event.target;
    if (box.matches && box.matches('textarea[data-mirror]')) {
      const copy = document.getElementById(box.getAttribute('data-mirror'));
      if (copy) copy.value = box.value;
    }
    update();
  });
  // Enter in a field never posts the form: only the two buttons do.
  form.addEventListener('submit', function (event) {
    event.preventDefault();
  });

  // One post per click, however fast the clicks come: for a second after a post both buttons
  // show that they take no click (they keep the focus), and a click then is refused, never
  // silently taken for another action.
  const buttons = [document.getElementById('save-button'), document.getElementById('submit-button')];
  let posting = false;
  function post(value) {
    if (posting) return;
    posting = true;
    for (const button of buttons) button.setAttribute('aria-disabled', 'true');
    window.setTimeout(function () {
      posting = false;
      for (const button of buttons) button.removeAttribute('aria-disabled');
    }, 1000);
    copyRemarks();
    action.value = value;
    HTMLFormElement.prototype.submit.call(form);
  }

  document.getElementById('save-button').addEventListener('click', function () {
    post('0');
  });

  // A survey without a usable question has nothing to submit: Submit and the counter go, and
  // Save for later stays as the way out of a window that may have no close button.
  const submitButton = document.getElementById('submit-button');
  if (questions.length === 0) {
    submitButton.hidden = true;
    if (progress) progress.hidden = true;
  }

  submitButton.addEventListener('click', function () {
    if (posting || questions.length === 0) return;
    const missing = questions.filter(function (question) { return !isAnswered(question); });
    for (const question of missing) markUnanswered(question);
    // 1: every question is answered; 2: some are not, and the viewer says so.
    post(missing.length === 0 ? '1' : '2');
    if (missing.length > 0) {
      missing[0].scrollIntoView({ block: 'center' });
      const first = missing[0].querySelector('input[type="radio"], textarea');
      if (first) first.focus({ preventScroll: true });
    }
  });

  // A control that takes the focus is never left under the bar of buttons, nor above the top of
  // the view: once the engine has made its own scroll, the page scrolls just enough to show the
  // control whole (an answer with its whole row), or its top when it is taller than the room.
  const bar = document.querySelector('.actions');
  const room = 12;
  function revealAboveBar(control) {
    if (!bar || !document.contains(control) || bar.contains(control)) return;
    const box = (control.closest('label') || control).getBoundingClientRect();
    const bottom = bar.getBoundingClientRect().top - room;
    if (box.bottom > bottom) {
      window.scrollBy(0, Math.min(box.bottom - bottom, box.top - room));
    } else if (box.top < room) {
      window.scrollBy(0, box.top - room);
    }
  }
  document.addEventListener('focusin', function (event) {
    const control = event.target;
    window.requestAnimationFrame(function () { revealAboveBar(control); });
  });

  update();
})();
